// Moving the active cell and writing values, formulas, tables and rows.
#include "nodes/excel/write.h"

#include <re2/re2.h>

#include <cstdlib>

#include "json/number.h"
#include "json/writer.h"
#include "nodes/excel/cells.h"
#include "utils/unicode.h"

namespace kv::nodes::excel {

namespace {

// Days from 1970-01-01 of a civil date (Howard Hinnant's days-from-civil).
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  // The year is counted from March, which puts the leap day at its end; January and February
  // therefore belong to the year before.
  y -= m <= 2;
  // An era is 400 years, or 146097 days. Division truncates toward zero, so negative years are
  // shifted by 399 first to round down; January of year 0 becomes year -1 and lands in era -1.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the year from March 1. For 2020-01-31 the month term is 10, giving 306 + 30 = 336. With
  // year 19 of era 5 the day of the era is 7275, and 5 * 146097 + 7275 - 719468 = 18292.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// "2020-01-31 14:05" as seconds since 1970 UTC.
std::optional<long long> ParseDateTime(const std::string& text) {
  static const RE2 re(R"((\d{4})-(\d{2})-(\d{2}) (\d{1,2}):(\d{2}))");
  int y = 0, mo = 0, d = 0, h = 0, mi = 0;
  // The match covers the whole text, so seconds or trailing spaces are refused. The hour may have
  // one digit; the other parts need their full width.
  if (!RE2::FullMatch(text, re, &y, &mo, &d, &h, &mi)) return std::nullopt;
  // February has 29 here, and the leap year test below rejects day 29 in the other years.
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] || (mo == 2 && d == 29 && !leap) || h > 23 || mi > 59) {
    return std::nullopt;
  }
  // For 2020-01-31 14:05 this is 18292 * 86400 + 50700 = 1580479500.
  return DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60;
}

// The whole text has to be a number: "1e3" gives 1000, while "12abc", " 12" and an empty text give
// nothing. The leading space needs its own test because strtod would skip it.
std::optional<double> ParseNumber(const std::string& text) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return std::nullopt;
  return v;
}

}  // namespace

Result<void> WriteValue(lib::xlsx::Workbook& wb, const std::string& sheet, const std::string& cell,
                        const nlohmann::json& value) {
  if (value.is_string()) return wb.SetCellString(sheet, cell, value.get<std::string>());
  if (value.is_boolean()) return wb.SetCellBool(sheet, cell, value.get<bool>());
  if (value.is_number()) return wb.SetCellNumber(sheet, cell, value.get<double>());
  // Null overwrites the cell with empty text, so a missing value clears what was there before.
  if (value.is_null()) return wb.SetCellString(sheet, cell, "");
  // A number a double cannot carry keeps its digits as text; a number cell would round them.
  if (auto kept = json::NumberTextOf(value)) return wb.SetCellString(sheet, cell, std::string(*kept));
  // What is left, such as an array or an object, is stored as its JSON text.
  auto text = json::Write(value);
  if (!text) return std::unexpected(text.error());
  return wb.SetCellString(sheet, cell, *text);
}

// Works out the new address in next from the current one and moves there at the end, so a failing
// branch leaves the active cell where it was.
Outcome<Reply> SetActiveCellNode::Work(const runtime::Context&, std::string_view raw, nlohmann::json&) {
  WaitBefore();
  std::string fd = StringOrEmpty(raw, config_.InFileDescriptor);
  if (fd.empty())
    return Failed("Core.Excel.SetActiveCell.ErrFileDescriptor", "File descriptor can not be empty");
  std::string cell = StringOrEmpty(raw, config_.InCell);
  const std::string& t = config_.OptTarget;
  if (cell.empty() && t == "specific-cell") {
    return Failed("Core.Excel.SetActiveCell.ErrCell", "Cell can not be empty if specific cell selected");
  }
  auto h = GetExcelHandle(fd);
  if (!h) return Failed("Core.Excel.SetActiveCell.ErrFileDescriptor", "Excel file not found");
  std::lock_guard work((*h)->lock);
  auto [col, row] = GetActiveCell(fd);
  const std::string code = "Core.Excel.SetActiveCell.ErrSetActiveCell";
  std::string next;
  if (t == "up") {
    // The row can be below 1 as well, since walking upwards through the rows can leave the cursor
    // at row 0 or less.
    if (row <= 1) return Failed(code, "Active cell is ");
    next = col + std::to_string(row - 1);
  } else if (t == "down") {
    next = col + std::to_string(row + 1);
  } else if (t == "next") {
    // Going through the column number handles the change in length: Z3 is column 26, and 27 gives
    // AA3.
    next = NumberToColumn(ColumnToNumber(col) + 1) + std::to_string(row);
  } else if (t == "previous") {
    if (col == "A") return Failed(code, "Set previous cell can not be applied to first column.");
    next = NumberToColumn(ColumnToNumber(col) - 1) + std::to_string(row);
  } else if (t == "rowBegin") {
    next = "A" + std::to_string(row);
  } else if (t == "rowEnd") {
    auto rows = (*h)->File->GetRows(GetActiveSheet(fd));
    if (!rows || rows->empty()) return Failed(code, "The active sheet has no rows");
    // The width is that of the sheet's first row, not of the active one: with three cells in row 1
    // and the cursor in row 7, the result is C7.
    next = NumberToColumn(static_cast<std::int64_t>(rows->front().size())) + std::to_string(row);
  } else if (t == "nextRow") {
    next = "A" + std::to_string(row + 1);
  } else if (t == "specific-cell") {
    if (auto ok = CheckCell(cell); !ok)
      return Failed("Core.Excel.SetActiveCell.ErrInvalidCell", ok.error().Message);
    next = cell;
  }
  // A target outside the list leaves next empty, and the run then succeeds without moving.
  if (!next.empty()) {
    if (auto ok = SetActiveCellAndSheet(fd, "", next); !ok) return Failed(code, ok.error().text);
  }
  return Reply::Encode();
}

Outcome<Reply> SetCellValueNode::Work(const runtime::Context&, std::string_view raw, nlohmann::json&) {
  WaitBefore();
  auto fd = runtime::GetStringValue(raw, config_.InFileDescriptor);
  if (!fd) return std::unexpected(fd.error());
  if (fd->empty()) return Failed("Core.Excel.SetCellValue.ErrFileDescriptor", "Empty excel file descriptor");
  auto h = GetExcelHandle(*fd);
  if (!h) return Failed("Core.Excel.SetCellValue.ErrFileDescriptor", "Excel file descriptor does not exist");
  auto cell = runtime::GetStringValue(raw, config_.InCell);
  if (!cell) return std::unexpected(cell.error());
  auto value = runtime::GetInterfaceValue(raw, config_.InValue);
  if (!value) return std::unexpected(value.error());
  const std::string& format = config_.OptFormat;
  if (format.empty() || format == "_")
    return Failed("Core.Excel.SetCellValue.ErrFormat", "Cell format should be selected");
  // JSON has no date type, so a parsed date is kept apart from value and selects the date setter
  // further down.
  std::optional<long long> datetime;
  // The format converts values of the "Custom" scope; values from other scopes keep the JSON type
  // they arrive with. If a custom value is not a string, the text in Name is parsed instead.
  if (config_.InValue && config_.InValue->Scope == "Custom") {
    std::string text = value->is_string() ? value->get<std::string>() : config_.InValue->Name;
    // "number" and "datetime" fail on text they cannot parse, but "bool" does not: anything other
    // than exactly "true" becomes false.
    if (format == "number") {
      auto n = ParseNumber(text);
      if (!n) return Failed("Core.Excel.SetCellValue.ErrFormat", "Value is not a number");
      *value = *n;
    } else if (format == "bool") {
      *value = text == "true";
    } else if (format == "datetime") {
      datetime = ParseDateTime(text);
      if (!datetime)
        return Failed("Excel.SetCellValue.ErrDateType", "Date should be in YYYY-MM-DD HH:MM format");
    }
  }
  std::lock_guard work((*h)->lock);
  std::string sheet = GetActiveSheet(*fd);
  if (config_.OptTarget == "specific-cell") {
    // The read serves as an address check, and its value is dropped. It comes before the move so
    // that an address it refuses does not become the active cell.
    if (auto ok = (*h)->File->GetCellValue(sheet, *cell); !ok)
      return Failed("Excel.SetCelllValue.InvalidCell", ok.error().text);
    if (auto ok = SetActiveCellAndSheet(*fd, "", *cell); !ok) {
      return Failed("Excel.SetCelllValue.ErrSetActiveCell", ok.error().text);
    }
  }
  // Both targets end up here: a specific cell has just been made active, so it is also where the
  // cursor stays after the write.
  std::string target = GetActiveCellText(*fd);
  auto ok = datetime ? (*h)->File->SetCellDateTime(sheet, target, *datetime)
                     : WriteValue(*(*h)->File, sheet, target, *value);
  if (!ok) return Failed("Excel.SetCelllValue.ErrSetValue", ok.error().text);
  return Reply::PassOn();
}

Outcome<Reply> SetFormulaNode::Work(const runtime::Context&, std::string_view raw, nlohmann::json&) {
  WaitBefore();
  auto fd = runtime::GetStringValue(raw, config_.InFileDescriptor);
  if (!fd) return std::unexpected(fd.error());
  auto target = runtime::GetStringValue(raw, config_.InTargetCell);
  if (!target) return std::unexpected(target.error());
  auto formula = runtime::GetStringValue(raw, config_.InFormula);
  if (!formula) return std::unexpected(formula.error());
  if (fd->empty()) return Failed("Core.Excel.SetFormula.ErrFileDescriptor", "Empty excel file descriptor");
  if (target->empty()) return Failed("Core.Excel.SetFormula.TargetCell", "Empty Target Cell");
  if (formula->empty()) return Failed("Core.Excel.SetFormula.ErrFileDescriptor", "Empty Formula");
  auto h = GetExcelHandle(*fd);
  if (!h) return Failed("Core.Excel.SetFormula.ErrFileDescriptor", "Excel file descriptor does not exist");
  std::lock_guard work((*h)->lock);
  // The formula goes straight to the given address on the active sheet, and the active cell does
  // not move. The address is not checked beforehand; a refusal comes back from this call.
  if (auto ok = (*h)->File->SetCellFormula(GetActiveSheet(*fd), *target, *formula); !ok) {
    return Failed("Core.Excel.SetFormula", ok.error().text);
  }
  return Reply::PassOn();
}

Outcome<Reply> SetRangeNode::Work(const runtime::Context&, std::string_view raw, nlohmann::json&) {
  WaitBefore();
  auto start = runtime::GetStringValue(raw, config_.InStartCell);
  if (!start) return std::unexpected(start.error());
  if (start->empty() && config_.OptTarget == "specific-cell") {
    return Failed("Core.Excel.SetRange.ErrCell", "Cell can not be empty if specific cell selected");
  }
  auto fd = runtime::GetStringValue(raw, config_.InFileDescriptor);
  if (!fd) return std::unexpected(fd.error());
  if (fd->empty()) return Failed("Core.Excel.SetRange.ErrFileDescriptor", "File descriptor can not be empty");
  auto h = GetExcelHandle(*fd);
  if (!h) return Failed("Core.Excel.SetRange.ErrFileDescriptor", "Excel file not found");
  std::lock_guard work((*h)->lock);
  std::string cell = *start;
  // Any other target uses the start cell as given and skips CheckCell, which is why the letters
  // and the row are tested again after the split. Those tests also catch an active cell left at
  // row 0 or above the sheet.
  if (config_.OptTarget == "active-cell") {
    auto active = GetActiveCell(*fd);
    cell = active.column + std::to_string(active.row);
  } else if (config_.OptTarget == "specific-cell") {
    if (auto ok = CheckCell(cell); !ok)
      return Failed("Core.Excel.SetRange.ErrInvalidCell", ok.error().Message);
  }
  if (cell.empty()) return Failed("Core.Excel.SetRange.ErrStartCell", "Start cell can not be empty");
  auto value = runtime::GetInterfaceValue(raw, config_.InTable);
  if (!value) return std::unexpected(value.error());
  auto table = DecodeTable(*value);
  if (!table) return Failed("Core.Excel.SetRange.ErrTable", "Message parse error");
  auto [letters, first_row] = DivColRow(cell);
  if (letters.empty()) return Failed("Core.Excel.SetRange.ErrStartCell", "Start cell has no column letters");
  if (first_row < 1) return Failed("Core.Excel.SetRange.ErrStartCell", "Start cell has no row number");
  std::vector<Row> rows;
  if (config_.OptHeader) {
    Row header;
    // The header becomes a row that maps names to themselves, so the loop below writes it like a
    // data row.
    for (const auto& c : *table->Columns) header[c] = c;
    rows.push_back(std::move(header));
  }
  for (auto& r : *table->Rows) rows.push_back(std::move(r));
  std::string sheet = GetActiveSheet(*fd);
  // From B2 with a header and two rows, the header goes to row 2 and the data to rows 3 and 4. The
  // column restarts at the first letters for each row.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::string col = letters;
    std::string row_number = std::to_string(first_row + static_cast<std::int64_t>(i));
    for (const auto& name : *table->Columns) {
      std::string address = col + row_number;
      // The cursor follows the writing, so after a failure it shows how far the table got; cells
      // already written stay.
      if (auto ok = SetActiveCellAndSheet(*fd, "", address); !ok)
        return Failed("Excel.SetRange.ErrSetActiveCell", ok.error().text);
      // A row without this column writes null, which clears the cell and leaves no old content
      // inside the table.
      auto it = rows[i].find(name);
      (void)WriteValue(*(*h)->File, sheet, address, it == rows[i].end() ? nlohmann::json() : it->second);
      // Steps col to the next column in place, starting from its last letter. This also runs after
      // the last column of a row.
      if (auto ok = ColumnCount(col, static_cast<int>(col.size()) - 1); !ok) {
        return Failed("Excel.SetRange.IncrementColumn", ok.error().Message);
      }
    }
  }
  // The cursor ends in the start column just below the table, B5 in the example above, so a
  // following run on the active cell continues there.
  std::string below = letters + std::to_string(first_row + static_cast<std::int64_t>(rows.size()));
  if (auto ok = SetActiveCellAndSheet(*fd, "", below); !ok)
    return Failed("Excel.SetRange.ErrSetActiveCell", ok.error().text);
  return Reply::PassOn();
}

Outcome<Reply> InsertRowNode::Work(const runtime::Context&, std::string_view raw, nlohmann::json&) {
  const std::string& t = config_.OptTarget;
  if (t.empty() || t == "_") return Unguarded("Core.Excel.InsertRow.ErrTarget", "Target can not be empty");
  WaitBefore();
  auto given = runtime::GetIntValue(raw, config_.InRowNumber);
  if (!given) return std::unexpected(given.error());
  if (*given == 0 && t == "specific-row") {
    return Failed("Core.Excel.InsertRow.ErrRow", "Row can not be empty if specific row selected");
  }
  std::string fd = StringOrEmpty(raw, config_.InFileDescriptor);
  if (fd.empty()) return Failed("Core.Excel.InsertRow.ErrFileDescriptor", "File descriptor can not be empty");
  auto h = GetExcelHandle(fd);
  if (!h) return Failed("Core.Excel.InsertRow.ErrFileDescriptor", "Excel file not found");
  auto row = runtime::GetInterfaceValue(raw, config_.InRow);
  if (!row) return std::unexpected(row.error());
  if (!row->is_object()) return Failed("Core.Excel.InsertRow.ErrInput", "Invalid row data");
  std::lock_guard work((*h)->lock);
  long long n = *given;
  if (t == "active-row") {
    n = GetActiveCell(fd).row;
    if (n < 0) return Failed("Core.Excel.InsertRow.GetActiveCell", "No active row");
    // With a header in row 1, inserting at row 1 would push it down, so the new row goes below it.
    if (config_.OptHeader && n == 1) n = 2;
  }
  std::string sheet = GetActiveSheet(fd);
  auto rows = (*h)->File->GetRows(sheet);
  if (!rows) return Failed("Core.Excel.InsertRow", rows.error().text);
  std::vector<std::string> headers;
  // The names have to be read before the insertion, since a specific row 1 would move the header
  // out of the first row.
  if (config_.OptHeader && !rows->empty()) {
    for (const auto& cell : rows->front()) headers.push_back(JsonName(cell));
  }
  if (auto ok = (*h)->File->InsertRow(sheet, n); !ok) return Failed("Core.Excel.InsertRow", ok.error().text);
  for (auto it = row->begin(); it != row->end(); ++it) {
    std::string col = it.key();
    // Without headers the key itself is the column, so {"A":"x"} at row 4 goes to A4. With headers
    // the lower-cased key must equal a name as JsonName returns it; for duplicate names the
    // leftmost column wins.
    if (config_.OptHeader) {
      std::string key = utils::ToLower(it.key());
      col.clear();
      for (std::size_t i = 0; i < headers.size(); ++i) {
        if (headers[i] == key) {
          col = NumberToColumn(static_cast<std::int64_t>(i + 1));
          break;
        }
      }
    }
    // A failure here ends the run with the row already inserted and the earlier keys written.
    if (auto ok = WriteValue(*(*h)->File, sheet, col + std::to_string(n), it.value()); !ok) {
      return Failed("Core.Excel.InsertRow", ok.error().text);
    }
  }
  // Moving one row down lets repeated "active-row" runs add rows in order: after an insert at row
  // 2 the next one goes to row 3.
  if (auto ok = SetActiveCellAndSheet(fd, "", "A" + std::to_string(n + 1)); !ok) {
    return Failed("Core.Excel.InsertRow.ErrSetActiveCell", ok.error().text);
  }
  return Reply::PassOn();
}

}  // namespace kv::nodes::excel
