// Copying the cells of a legacy workbook into an XLSX workbook.
#include "lib/xls/convert.h"

#include <algorithm>

#include "lib/xlsx/cell_ref.h"

namespace kv::lib::xls {

namespace {

constexpr std::size_t kMaxColumns = 16384;  // columns A .. XFD of an XLSX sheet

// Writes the texts of one legacy sheet. Only cells that exist are visited: for each column the content
// that starts there, else the content of lowest first column that covers it (as Row::Col reads it).
Result<void> CopySheet(const WorkBook& legacy, const WorkSheet& ws, xlsx::Workbook& out, std::size_t& cells,
                       std::vector<std::string>& warnings) {
  bool clipped = false;
  for (const auto& [index, row] : ws.Rows) {
    long covered = -1;  // the last column covered by the contents before this one
    for (const auto& [first, c] : row.Cols) {
      std::size_t last = c->LastCol();
      for (std::size_t col = first; col <= last; ++col) {
        if (col != first &&
            (static_cast<long>(col) <= covered || row.Cols.contains(static_cast<std::uint16_t>(col)))) {
          continue;
        }
        std::string text = c->Text(legacy, col - first);
        if (text.empty()) continue;
        if (col >= kMaxColumns) {
          clipped = true;
          continue;
        }
        if (++cells > kMaxConvertedCells) {
          return Fail("the workbook holds more than " + std::to_string(kMaxConvertedCells) + " cells");
        }
        std::string name = xlsx::CellName({static_cast<int>(col + 1), static_cast<int>(index) + 1});
        if (auto ok = out.SetCellString(ws.Name, name, text); !ok) {
          warnings.push_back("sheet " + ws.Name + " cell " + name + ": " + ok.error().text);
        }
      }
      covered = std::max(covered, static_cast<long>(last));
    }
  }
  if (clipped) warnings.push_back("sheet " + ws.Name + ": cells right of column XFD are left out");
  return {};
}

}  // namespace

Result<Conversion> ConvertToXlsx(const std::string& path) {
  auto legacy = WorkBook::Open(path);
  if (!legacy) return std::unexpected(legacy.error());
  return ConvertToXlsx(**legacy);
}

Result<Conversion> ConvertToXlsx(WorkBook& legacy) {
  if (legacy.NumSheets() == 0) return Fail("the workbook lists no sheets");
  Conversion out;
  std::size_t cells = 0;
  for (std::size_t i = 0; i < legacy.NumSheets(); ++i) {
    WorkSheet* ws = legacy.GetSheet(i);
    if (i == 0) {
      auto wb = xlsx::Workbook::New(ws->Name);
      if (!wb) return std::unexpected(wb.error());
      out.workbook = std::move(*wb);
    } else if (auto added = out.workbook->AddSheet(ws->Name); !added) {
      return std::unexpected(added.error());
    }
    if (auto ok = CopySheet(legacy, *ws, *out.workbook, cells, out.warnings); !ok)
      return std::unexpected(ok.error());
  }
  out.warnings.insert(out.warnings.begin(), legacy.Warnings().begin(), legacy.Warnings().end());
  return out;
}

}  // namespace kv::lib::xls
