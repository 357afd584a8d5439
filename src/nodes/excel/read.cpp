// Reading cells, columns, rows and ranges of the active sheet.
#include "nodes/excel/read.h"

#include <algorithm>

#include "lib/xlsx/cell_ref.h"
#include "nodes/excel/cells.h"

namespace kv::nodes::excel {

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Reads parts of the active sheet into the message: one cell as text, a column as a list, a row as
// named cells, a range as a table. A node picks its address from the configured target, either the
// stored cursor or given inputs, while holding the handle's lock. Row reading also moves the
// cursor, so repeated runs walk through a sheet. Sheet rows count from 1 and row vectors from 0,
// so most positions are shifted by one. Column and range reading use the helper that treats a
// failed read as no rows; row reading reports that failure.
Rows AllRows(const ExcelHandle& h, const std::string& sheet) {
  auto rows = h.File->GetRows(sheet);
  return rows ? std::move(*rows) : Rows{};
}

// Result of one row lookup. Headers stay empty unless asked for, and end marks a number outside
// the sheet, which empty cells alone could not tell from a blank row.
struct SpecificRow {
  std::vector<std::string> headers;
  std::vector<std::string> cells;
  bool end = false;
};

// Row n (from 1) of the rows, with the first row's cells as headers when asked.
Outcome<SpecificRow> GetSpecificRow(const std::string& type, long long n, const Rows& rows, bool header) {
  SpecificRow out;
  // Row 0 is where the cursor lands after stepping back from row 1; it is an empty result without
  // the end mark.
  if (type == "previous-row" && n == 0) return out;
  // The code is left empty because the caller wraps the message in its own.
  if (type == "specific-row" && n <= 0) return Failed("", "Invalid Row Number. It should be larger than 0");
  // Copied before the range check, so a read past the last row still carries the headers.
  if (header && !rows.empty()) out.headers = rows[0];
  // The size is cast to signed; otherwise a negative n would compare as a huge number.
  if (n >= 1 && n <= static_cast<long long>(rows.size())) {
    out.cells = rows[n - 1];
    return out;
  }
  out.end = true;
  if (type == "specific-row") return Failed("", "The specific row size is larger than excel row size");
  return out;
}

}  // namespace

Outcome<Reply> GetCellValueNode::Work(const runtime::Context&, std::string_view raw, nlohmann::json& msg) {
  WaitBefore();
  auto cell = runtime::GetStringValue(raw, config_.InCell);
  if (!cell) return std::unexpected(cell.error());
  if (cell->empty() && config_.OptTarget == "specific-cell") {
    return Failed("Core.Excel.GetCellValue.ErrCell", "Cell can not be empty if specific cell selected");
  }
  auto fd = runtime::GetStringValue(raw, config_.InFileDescriptor);
  if (!fd) return std::unexpected(fd.error());
  if (fd->empty())
    return Failed("Core.Excel.GetCellValue.ErrFileDescriptor", "File descriptor can not be empty");
  auto h = GetExcelHandle(*fd);
  if (!h) return Failed("Core.Excel.GetCellValue.ErrFileDescriptor", "Excel file not found");
  std::lock_guard work((*h)->lock);
  // For the active cell the address is rebuilt from its parts, so column "B" and row 7 give "B7".
  std::string address = *cell;
  if (config_.OptTarget == "active-cell") {
    auto active = GetActiveCell(*fd);
    address = active.column + std::to_string(active.row);
  }
  auto text = (*h)->File->GetCellValue(GetActiveSheet(*fd), address);
  if (!text) return Failed("Excel.GetCellValue.GetExcelErrCellType", text.error().text);
  if (auto ok = runtime::SetStringValue(msg, config_.OutValue, *text); !ok)
    return std::unexpected(ok.error());
  return Reply::Encode();
}

Outcome<Reply> GetColumnNode::Work(const runtime::Context&, std::string_view raw, nlohmann::json& msg) {
  auto column = runtime::GetStringValue(raw, config_.InColumn);
  if (!column) return std::unexpected(column.error());
  // Checked before the delay, so this failure comes at once.
  if (column->empty() && config_.OptTarget == "specific-column") {
    return Failed("Core.Excel.GetColumn.ErrColumn", "Column can not be empty if specific column selected");
  }
  WaitBefore();
  auto fd = runtime::GetStringValue(raw, config_.InFileDescriptor);
  if (!fd) return std::unexpected(fd.error());
  if (fd->empty())
    return Failed("Core.Excel.GetColumn.ErrFileDescriptor", "File descriptor can not be empty");
  auto h = GetExcelHandle(*fd);
  if (!h) return Failed("Core.Excel.GetColumn.ErrFileDescriptor", "Excel file not found");
  std::lock_guard work((*h)->lock);
  std::string letters;
  if (config_.OptTarget == "active-column") {
    letters = GetActiveCell(*fd).column;
    // A stored cell such as "12" has no letters and ends here.
    if (letters.empty()) return Failed("Core.Excel.GetColumn.GetActiveCell", "Active Column is Empty!");
  } else if (config_.OptTarget == "specific-column") {
    if (auto ok = CheckColumn(*column); !ok)
      return Failed("Core.Excel.GetColumn.InvalidColumn", ok.error().Message);
    letters = *column;
  }
  // Starts as null, and push_back turns it into an array. A sheet without rows, or a target other
  // than the two above, therefore outputs null instead of an empty list.
  nlohmann::json list = nullptr;
  if (!letters.empty()) {
    std::string sheet = GetActiveSheet(*fd);
    // Counts the rows of the whole sheet, so a short column is filled up: with three rows, column
    // B yields B1, B2 and B3.
    auto count = AllRows(**h, sheet).size();
    for (std::size_t r = 1; r <= count; ++r) {
      auto text = (*h)->File->GetCellValue(sheet, letters + std::to_string(r));
      // A cell that cannot be read becomes an empty text, so list positions still match row
      // numbers.
      list.push_back(text ? *text : "");
    }
  }
  if (auto ok = runtime::SetInterfaceValue(msg, config_.OutColumn, std::move(list)); !ok)
    return std::unexpected(ok.error());
  return Reply::Encode();
}

Outcome<Reply> GetRowNode::Work(const runtime::Context&, std::string_view raw, nlohmann::json& msg) {
  const std::string& target = config_.OptTarget;
  if (target.empty() || target == "_")
    return Unguarded("Core.Excel.GetRow.ErrTarget", "Target can not be empty");
  WaitBefore();
  auto given = runtime::GetIntValue(raw, config_.InRowNumber);
  if (!given) return std::unexpected(given.error());
  if (*given == 0 && target == "specific-row") {
    return Failed("Core.Excel.GetRow.ErrCell",
                  "Row number can not be empty or zero if specific row selected");
  }
  auto fd = runtime::GetStringValue(raw, config_.InFileDescriptor);
  if (!fd) return std::unexpected(fd.error());
  if (fd->empty()) return Failed("Core.Excel.GetRow.ErrFileDescriptor", "File descriptor can not be empty");
  auto h = GetExcelHandle(*fd);
  if (!h) return Failed("Core.Excel.GetRow.ErrFileDescriptor", "Excel file not found");
  std::lock_guard work((*h)->lock);
  auto all = (*h)->File->GetRows(GetActiveSheet(*fd));
  if (!all) return Failed("Core.Excel.GetRow.GetExcelRows", all.error().text);
  const Rows& rows = *all;

  SpecificRow read;
  long long n = 0;
  // Keeps the sheet and puts the cursor in column A of the row; the previous column is not
  // preserved.
  auto move_to = [&](long long row) -> Outcome<> {
    if (auto ok = SetActiveCellAndSheet(*fd, "", "A" + std::to_string(row)); !ok) {
      return Failed("Core.Excel.GetRow.ErrSetActiveCell", ok.error().text);
    }
    return {};
  };
  if (target == "first-row") {
    // With headers, row 1 holds the names and the first data row is 2.
    n = config_.OptHeader ? 2 : 1;
    // Dereferenced unchecked because GetSpecificRow fails only for "specific-row".
    read = *GetSpecificRow(target, n, rows, config_.OptHeader);
  } else if (target == "last-row") {
    n = static_cast<long long>(rows.size());
    if (config_.OptHeader && !rows.empty()) read.headers = rows[0];
    // If the header is the only row, it is not returned as data.
    if (!rows.empty() && !(config_.OptHeader && rows.size() == 1)) read.cells = rows.back();
  } else if (target == "next-row" || target == "previous-row" || target == "active-row") {
    n = GetActiveCell(*fd).row;
    read = *GetSpecificRow(target, n, rows, config_.OptHeader);
    // The active row is read first and the cursor moves afterwards: at row 3, "next-row" returns
    // row 3 and leaves the cursor at A4.
    if (target == "next-row") {
      if (auto ok = move_to(n + 1); !ok) return std::unexpected(ok.error());
    } else if (target == "previous-row") {
      if (auto ok = move_to(n - 1); !ok) return std::unexpected(ok.error());
    }
  } else if (target == "specific-row") {
    n = *given;
    auto got = GetSpecificRow(target, n, rows, config_.OptHeader);
    if (!got) return Failed("Core.Excel.GetRow.GetExcelRows", got.error().Message);
    read = std::move(*got);
    // Moved only after a successful read, so a refused row number leaves the cursor in place.
    if (auto ok = move_to(n); !ok) return std::unexpected(ok.error());
  }

  std::optional<Row> row;
  if (!read.cells.empty()) {
    row.emplace();
    if (config_.OptHeader) {
      // The headers decide the keys: a shorter row is filled with empty texts, cells beyond the
      // last header are dropped, and of two equal headers the later column wins.
      for (std::size_t i = 0; i < read.headers.size(); ++i) {
        (*row)[read.headers[i]] = i < read.cells.size() ? read.cells[i] : "";
      }
    } else {
      for (std::size_t i = 0; i < read.cells.size(); ++i) (*row)[NumberToColumn(i + 1)] = read.cells[i];
    }
  } else if (!(n < 1 || (read.end && (target == "next-row" || target == "active-row")))) {
    // A blank row still yields a row, with empty texts under the headers. The row stays unset for
    // n below 1, or when "next-row" or "active-row" is past the end: with three rows and the
    // cursor at row 5, "next-row" gives none, but "previous-row" gives blanks.
    row.emplace();
    for (const auto& hd : read.headers) (*row)[hd] = "";
  }
  if (config_.OptJsonify) row = JsonifyRow(row);
  if (auto ok = runtime::SetInterfaceValue(msg, config_.OutRow, RowJson(row)); !ok)
    return std::unexpected(ok.error());
  // Written only when configured. The number is that of the row read, not the cursor's new
  // position.
  if (config_.OutRowNumber) {
    if (auto ok = runtime::SetIntValue(msg, config_.OutRowNumber, n); !ok) return std::unexpected(ok.error());
  }
  return Reply::Encode();
}

Outcome<Reply> GetRangeNode::Work(const runtime::Context&, std::string_view raw, nlohmann::json& msg) {
  WaitBefore();
  auto from_cell = runtime::GetStringValue(raw, config_.InFromCell);
  if (!from_cell) return std::unexpected(from_cell.error());
  auto to_cell = runtime::GetStringValue(raw, config_.InToCell);
  if (!to_cell) return std::unexpected(to_cell.error());
  auto fd = runtime::GetStringValue(raw, config_.InFileDescriptor);
  if (!fd) return std::unexpected(fd.error());
  if (fd->empty()) return Failed("Core.Excel.GetRange.ErrFileDescriptor", "File descriptor can not be empty");
  auto h = GetExcelHandle(*fd);
  if (!h) return Failed("Core.Excel.GetRange.ErrFileDescriptor", "Excel file not found");
  std::lock_guard work((*h)->lock);
  const bool specific = config_.OptTarget == "specific-range";
  if (specific) {
    // An empty corner is allowed and means that side of the range is open; it is filled in below.
    if (!from_cell->empty()) {
      if (auto ok = CheckCell(*from_cell); !ok) {
        return Failed("Core.Excel.GetRange.ErrInvalidCell for From Cell", ok.error().Message);
      }
    }
    if (!to_cell->empty()) {
      if (auto ok = CheckCell(*to_cell); !ok)
        return Failed("Core.Excel.GetRange.ErrInvalidCell for To Cell", ok.error().Message);
    }
  }
  auto from = DivColRow(*from_cell);
  auto to = DivColRow(*to_cell);
  Rows rows = AllRows(**h, GetActiveSheet(*fd));
  const std::size_t width = DetermineMaximumColumn(rows);
  // Pads the rows to the widest one, so the header lookup by column index below stays within
  // rows[0].
  for (auto& r : rows) r.resize(width);
  const auto count = static_cast<std::int64_t>(rows.size());
  auto write = [&](const Table& t) -> Outcome<Reply> {
    if (auto ok = runtime::SetInterfaceValue(msg, config_.OutRange, TableJson(t)); !ok)
      return std::unexpected(ok.error());
    return Reply::Encode();
  };
  // A sheet without cells returns two empty lists and skips the bounds checks.
  if (count == 0 || rows[0].empty()) return write(Table{std::vector<Column>{}, std::vector<Row>{}});

  std::string from_letters = from.column, to_letters = to.column;
  // Turned into zero-based indexes: B2 to D5 gives first 1 and last 4.
  std::int64_t first = from.row - 1, last = to.row - 1;
  if (config_.OptTarget == "all-range") {
    from_letters = "A";
    first = 0;
    to_letters = NumberToColumn(static_cast<std::int64_t>(width));
    last = count - 1;
  } else if (specific) {
    if (from_cell->empty()) {
      from_letters = "A";
      first = 0;
    }
    if (to_cell->empty()) {
      to_letters = NumberToColumn(static_cast<std::int64_t>(width));
      last = count - 1;
    }
  }
  const std::string bounds = "Excel.GetRange.GetExcelHandle";
  if (from_letters.empty()) return Failed(bounds, "From Column property can not be empty");
  if (to_letters.empty()) return Failed(bounds, "To Column property can not be empty");
  if (last < 0) return Failed(bounds, "invalid 'To Row' value");
  if (first < 0) return Failed(bounds, "invalied 'From Row'value");
  // Compares the row numbers as given, counted from 1. A To row past the sheet is an error for a
  // specific range; otherwise the loop end is cut below.
  if (count < from.row || (specific && count < to.row))
    return Failed("Excel.GetRange.RowsValues", "Row values out of bounds!");
  const std::int64_t v = ColumnToNumber(from_letters), e = ColumnToNumber(to_letters);
  // Must precede the filling of names, which grows up to column e.
  if (e > lib::xlsx::kMaxColumns)
    return Failed(bounds, "To Column property is beyond the last column of a sheet");
  // From may be one column right of To: v 3 and e 2 select an empty slice. Anything further would
  // reverse the iterators below.
  if (v > e + 1) return Failed(bounds, "From Column property can not be right of the To Column property");

  std::vector<std::string> names;
  for (std::size_t i = 0; i < width; ++i)
    names.push_back(config_.OptHeaders ? rows[0][i] : NumberToColumn(i + 1));
  // Columns past the used width have no header cell and get their letters: width 3 and e 5 add D
  // and E.
  for (std::int64_t i = static_cast<std::int64_t>(width) + 1; i <= e; ++i) names.push_back(NumberToColumn(i));
  Table t;
  // Half-open slice: B to D is v 2 and e 4, which takes indexes 1 to 3.
  t.Columns.emplace(names.begin() + (v - 1), names.begin() + e);
  const std::int64_t end = std::min(last, count - 1);
  for (std::int64_t i = first; i <= end; ++i) {
    Row row;
    for (std::int64_t p = v - 1; p < e; ++p) {
      row[names[p]] = p < static_cast<std::int64_t>(rows[i].size()) ? rows[i][p] : "";
    }
    // Created with the first row, so a range that selects no rows leaves Rows unset.
    if (!t.Rows) t.Rows.emplace();
    t.Rows->push_back(std::move(row));
  }
  // The header row is inside the range only if that starts at row 1. Removing it may leave an
  // empty list, which is still set.
  if (config_.OptHeaders && first == 0 && t.Rows && !t.Rows->empty()) t.Rows->erase(t.Rows->begin());
  if (config_.OptJsonify) t = Jsonify(t);
  return write(t);
}

}  // namespace kv::nodes::excel
