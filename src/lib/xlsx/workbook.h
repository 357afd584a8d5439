// A workbook of the Office Open XML spreadsheet format, held in memory: read once from its file, changed
// by the operations below, written only by Save or SaveAs. Package parts this code does not interpret
// (themes, drawings, document properties, ...) are written back as they were read.
//
// Sheets are named by their names (compared exactly) and counted by position from 0 in the workbook's
// order. Cells are addresses such as "A1" (letters in either case). Every failure is a value whose text
// names what was wrong.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/xlsx/cell_ref.h"
#include "platform/result.h"

namespace kv::lib::xlsx {

class Styles;
struct Cell;
struct Shift;
class Worksheet;

struct OpenFailure {
  std::string text;
  bool not_found = false;  // nothing exists at the path
};

class Workbook {
 public:
  ~Workbook();
  Workbook(const Workbook&) = delete;
  Workbook& operator=(const Workbook&) = delete;

  // Reads the workbook file at path; the workbook's path becomes `path`.
  static std::expected<std::unique_ptr<Workbook>, OpenFailure> Open(const std::string& path);
  // A new workbook with one empty sheet "Sheet1" and no path.
  static std::unique_ptr<Workbook> New();
  // The same with the one sheet named `first_sheet` (a name AddSheet would take).
  static Result<std::unique_ptr<Workbook>> New(const std::string& first_sheet);

  const std::string& Path() const { return path_; }
  void SetPath(std::string path) { path_ = std::move(path); }

  // The position of the sheet the file marks as active (0 when it marks none or an invalid one).
  int ActiveSheetIndex() const;
  // The sheet's name; "" for a position that holds no sheet.
  std::string SheetName(int index) const;
  // Every sheet name in the workbook's order.
  std::vector<std::string> SheetNames() const;
  // Appends an empty sheet and returns its position. A name that is empty, longer than 31 characters,
  // holds one of : \ / ? * [ ], begins or ends with an apostrophe, or equals an existing name ignoring
  // case is refused.
  Result<int> AddSheet(const std::string& name);

  // The cell as it is shown: texts as they are, numbers as stored (dates in their format), booleans
  // "TRUE"/"FALSE", a date typed cell its ISO 8601 text, a formula its cached result ("" when the file
  // holds none); "" for an empty or missing cell.
  Result<std::string> GetCellValue(std::string_view sheet, std::string_view cell) const;
  Result<void> SetCellString(std::string_view sheet, std::string_view cell, const std::string& text);
  // A finite number; the cell shows it in its shortest exact form.
  Result<void> SetCellNumber(std::string_view sheet, std::string_view cell, double value);
  Result<void> SetCellBool(std::string_view sheet, std::string_view cell, bool value);
  // Seconds since 1970-01-01 UTC, stored as a date number shown "m/d/yy hh:mm".
  Result<void> SetCellDateTime(std::string_view sheet, std::string_view cell, long long unix_seconds);
  // The formula text (a leading "=" is dropped); the cached result is cleared and the file asks readers
  // to compute every formula when they open it.
  Result<void> SetCellFormula(std::string_view sheet, std::string_view cell, std::string formula);
  // The formula text of a cell ("" when it holds none).
  Result<std::string> GetCellFormula(std::string_view sheet, std::string_view cell) const;

  // Every row from row 1 to the last row holding a non-empty cell, each as the texts of its cells from
  // column A to its last non-empty cell (rows without any are empty lists).
  Result<std::vector<std::vector<std::string>>> GetRows(std::string_view sheet) const;

  // Row and column moves. Everything that refers to the moved cells follows them: formulas on every sheet,
  // shared formulas (written out per cell), merged ranges, hyperlinks, conditional formats, validations,
  // the auto-filter, tables, comments, defined names and print areas; a reference to a removed cell becomes
  // "#REF!", and a range whose cells are all removed goes. Every formula's cached result is dropped and the
  // file asks readers to compute them when they open it. Removes row `row` (from 1); the rows below move up.
  Result<void> RemoveRow(std::string_view sheet, long long row);
  // Inserts an empty row at `row` (from 1); it and the rows below move down.
  Result<void> InsertRow(std::string_view sheet, long long row);
  // Removes the column of the letters; the columns to its right move left.
  Result<void> RemoveColumn(std::string_view sheet, std::string_view letters);
  // Inserts an empty column at the letters; it and the columns to its right move right.
  Result<void> InsertColumn(std::string_view sheet, std::string_view letters);

  // Width (0 to 255 characters) of the columns from..to, letters in either order.
  Result<void> SetColumnWidth(std::string_view sheet, std::string_view from, std::string_view to,
                              double width);
  // The width set for a column; 0 when none is set.
  Result<double> ColumnWidth(std::string_view sheet, std::string_view letters) const;

  // Registers a font style described as {"font":{...}} (see ParseStyleText) and returns its style number.
  Result<int> NewStyle(std::string_view description);
  // Gives every cell of the rectangle between the two corner cells the font of the style, merged into the
  // cell's own format (its number format, fill, border and alignment stay). At most 4,194,304 cells.
  Result<void> SetCellStyle(std::string_view sheet, std::string_view from, std::string_view to, int style);
  // The font of a cell's style: bold, italic, underline, size and family (for inspection).
  struct FontInfo {
    bool bold = false, italic = false, underline = false;
    std::string size, family;
  };
  Result<FontInfo> CellFont(std::string_view sheet, std::string_view cell) const;

  // Writes the workbook to its path; fails "no path is defined for the workbook" without one.
  Result<void> Save();
  // Writes to path (its own path does not change). The file is written to a new file in the same folder
  // and renamed over path, so a failed save leaves the old file whole. A new file gets the mode 0666 less
  // the process's umask; a replaced one keeps its mode.
  Result<void> SaveAs(const std::string& path);

 private:
  Workbook();
  struct Impl;
  Result<Worksheet*> Sheet(std::string_view name) const;
  Result<Cell*> WritableCell(std::string_view sheet, std::string_view cell);
  Result<void> MoveCells(std::string_view sheet, const Shift& shift);

  std::unique_ptr<Impl> impl_;
  std::string path_;
};

}  // namespace kv::lib::xlsx
