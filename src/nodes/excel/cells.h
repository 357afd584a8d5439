// Cell addresses, column letters and the table format of the workbook nodes: the checks and splits of
// addresses, letters to numbers and back, stepping to the next column, and measuring and renaming tables.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nodes/common/table.h"
#include "runtime/error.h"

namespace kv::nodes::excel {

using Column = std::string;
using Cell = nlohmann::json;
// Cells keep their JSON kinds.
using Table = common::Table<Cell>;
using Row = Table::Row;
using common::Jsonify;
using common::JsonName;
using common::NumberToColumn;
using common::TableJson;

nlohmann::json RowJson(const std::optional<Row>& row);

// The value as a table (common::DecodeTableWith); cell values keep their kinds.
std::optional<Table> DecodeTable(const nlohmann::json& value);

// Valid when DivColRow gives letters and a row above 0; otherwise "Excel.InvalidCell"
// "The specified cell is not valid".
runtime::Outcome<> CheckCell(std::string_view cell);
// Valid when every character is a letter (of any script); the empty text is valid. Otherwise
// "Excel.InvalidColumn" "The specified column is not valid".
runtime::Outcome<> CheckColumn(std::string_view column);

struct ColRow {
  std::string column;
  std::int64_t row = 0;
};
// The address upper-cased, then its leading run of A-Z and the digits right after it (0 when there are
// none, the largest 64-bit value when they do not fit). Never fails.
ColRow DivColRow(std::string_view cell);

// Bijective base 26 of the bytes; a byte outside A-Z adds nothing but still counts as a position.
std::int64_t ColumnToNumber(std::string_view column);
// Steps the letters in `column` to the next column in place, starting at `index` (callers pass the last
// position). A byte other than A-Z fails with "Excel.GetRow.Target"
// "Invalid Column '<column>' is not valid column".
runtime::Outcome<std::string> ColumnCount(std::string& column, int index);

// The largest number of cells in any row (0 for no rows).
std::size_t DetermineMaximumColumn(const std::vector<std::vector<std::string>>& rows);

// Keys replaced by their JSON names (common::JsonifyRow); nullopt stays nullopt.
std::optional<Row> JsonifyRow(const std::optional<Row>& row);

}  // namespace kv::nodes::excel
