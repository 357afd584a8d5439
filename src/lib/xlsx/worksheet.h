// One sheet of a workbook in memory: its cells by row and column, its column ranges, and the rest of the
// sheet's part as read (views, merges, page set-up), which is written back unchanged.
#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/xlsx/cell_ref.h"
#include "platform/result.h"

namespace kv::lib::xlsx {

using Attributes = std::vector<std::pair<std::string, std::string>>;

struct Cell {
  enum class Type { kEmpty, kString, kNumber, kBool, kError };
  Type type = Type::kEmpty;
  std::string value;                   // the text, the number as stored, "1"/"0", or the error text
  std::optional<std::string> formula;  // kept as text; `value` is then its cached result
  Attributes formula_attrs;            // shared and array formula attributes, as read
  std::uint32_t style = 0;             // cell format index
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

// The shared string table built while a workbook is written.
class SharedStringTable {
 public:
  std::size_t Add(const std::string& text);
  std::size_t Count() const { return list_.size(); }
  std::size_t References() const { return refs_; }
  std::string Serialize() const;

 private:
  std::vector<std::string> list_;
  std::unordered_map<std::string, std::size_t> index_;
  std::size_t refs_ = 0;
};

// The texts of a shared string table part's items, in order.
std::vector<std::string> ReadSharedStrings(const pugi::xml_node& sst);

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

  // Row `row` goes; the rows below move up one place.
  void RemoveRow(int row);
  // An empty row at `row`; it and the rows below move down one place (the last row of the sheet is lost).
  void InsertRow(int row);
  // Column `col` goes; the columns to its right move one place left, with their widths.
  void RemoveColumn(int col);
  // Width of the columns from..to (inclusive, from 1).
  void SetWidth(int from, int to, double width);

 private:
  std::unique_ptr<pugi::xml_document> doc_;
  std::map<int, Row> rows_;
  std::vector<ColumnRange> cols_;
};

}  // namespace kv::lib::xlsx
