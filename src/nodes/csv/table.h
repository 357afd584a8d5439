// The table as csv nodes pass it in messages: {"columns": [names], "rows": [{name: text}]}, every cell a text.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kv::nodes::csv {

struct Table {
  // Absent lists are written as null (what a jsonified table without columns or rows carries).
  std::optional<std::vector<std::string>> Columns;
  std::optional<std::vector<std::map<std::string, std::string>>> Rows;
};

nlohmann::json TableJson(const Table& t);

// The message value as a table: "columns" and "rows" matched ignoring case (an exact match first), other
// keys ignored, a missing key an empty list; null cells, names and tables count as empty. Anything that is
// not texts in that shape gives nullopt.
std::optional<Table> DecodeTable(const nlohmann::json& value);

// Column letters of a column number from 1 ("A", "Z", "AA"); 0 and below give "".
std::string NumberToColumn(long long n);

// Column names and row keys replaced by their JSON names (lower case, blanks as "_"); the result's lists
// start absent, so a table without columns or rows has null there.
Table Jsonify(const Table& t);
std::string JsonName(const std::string& column);

}  // namespace kv::nodes::csv
