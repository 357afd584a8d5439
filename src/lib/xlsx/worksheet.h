// One sheet of a workbook in memory: its cells by row and column, its column ranges, and the rest of the
// sheet's part as read (views, merges, page set-up), which is written back unchanged.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/xlsx/cell_ref.h"
#include "lib/xlsx/references.h"
#include "platform/result.h"

namespace kv::lib::xlsx {

using Attributes = std::vector<std::pair<std::string, std::string>>;

struct Cell {
  enum class Type { kEmpty, kString, kNumber, kBool, kError, kDate };
  Type type = Type::kEmpty;
  std::string value;                   // the text, the number as stored, "1"/"0", the error text, or the
                                       // ISO 8601 date text of a cell typed "d"
  std::optional<std::string> formula;  // kept as text; `value` is then its cached result
  Attributes formula_attrs;            // shared and array formula attributes, as read
  std::uint32_t style = 0;             // cell format index
  // While the text is unchanged: the shared string item or the inline string read for the cell, written
  // again as read (with their runs).
  int shared_item = -1;
  int inline_item = -1;
};

struct Row {
  std::map<int, Cell> cells;  // by column from 1
  Attributes attrs;           // height, hidden, ... (without "r" and "spans")
};

struct ColumnRange {
  int min = 0;
  int max = 0;
  Attributes attrs;  // width, customWidth, style, hidden, ...
};

// The shared string table built while a workbook is written. Items read from the file (`read`, by their
// index there) are written again as they were, with their runs and phonetic text.
class SharedStringTable {
 public:
  explicit SharedStringTable(const std::vector<pugi::xml_node>* read = nullptr) : read_(read) {}
  std::size_t Add(const std::string& text);
  // The item read at `index`, written as it was read.
  std::size_t AddRead(int index);
  std::size_t Count() const { return list_.size(); }
  std::size_t References() const { return refs_; }
  std::string Serialize() const;

 private:
  const std::vector<pugi::xml_node>* read_;
  std::vector<std::pair<std::string, int>> list_;  // a text, or -1 and the index of a read item
  std::unordered_map<std::string, std::size_t> index_;
  std::unordered_map<int, std::size_t> read_index_;
  std::size_t refs_ = 0;
};

// The texts of a shared string table part's items, in order; `items` (when given) receives the items.
std::vector<std::string> ReadSharedStrings(const pugi::xml_node& sst,
                                           std::vector<pugi::xml_node>* items = nullptr);

class Worksheet {
 public:
  Worksheet();
  ~Worksheet();
  // Reads the sheet part; `shared` resolves shared-string cells. Fails when the part is not XML.
  Result<void> Load(std::string_view xml, const std::vector<std::string>& shared);
  // The sheet part with the current cells and columns.
  std::string Serialize(SharedStringTable& strings);

  const Cell* Find(CellRef ref) const;
  // The cell, made empty when it is not stored yet.
  Cell& At(CellRef ref);
  const std::map<int, Row>& Rows() const { return rows_; }
  const std::vector<ColumnRange>& Columns() const { return cols_; }

  // Cells, rows and column ranges move by the shift: a removed row or column goes, the ones after it move
  // up or left one place; an insertion moves them down or right (the last row or column of the sheet is
  // lost). Column ranges keep their widths.
  void ShiftCells(const Shift& shift);
  // Every reference of this sheet to cells of sheet `moved` (named so in formulas) follows the shift:
  // formulas, internal hyperlink targets, and the formulas of conditional formats and validations. When
  // this is the moved sheet (`is_moved`) its merged ranges, hyperlinks, conditional formats, validations,
  // auto-filter, selection and array formula ranges move too; ranges whose cells are all removed go.
  void MoveReferences(std::string_view moved, bool is_moved, const Shift& shift);
  // Shared formulas become a formula per cell (the master's text moved to each cell).
  void UnshareFormulas();
  // The sheet no longer lists the table part of relationship `rel_id`.
  void RemoveTablePart(std::string_view rel_id);
  // Formula cells forget their cached results, so readers compute them again.
  void DropCachedResults();
  // Width of the columns from..to (inclusive, from 1).
  void SetWidth(int from, int to, double width);

 private:
  std::unique_ptr<pugi::xml_document> doc_;
  pugi::xml_document inline_doc_;             // the inline strings as read
  std::vector<pugi::xml_node> inline_items_;  // by Cell::inline_item
  std::map<int, Row> rows_;
  std::vector<ColumnRange> cols_;
};

}  // namespace kv::lib::xlsx
