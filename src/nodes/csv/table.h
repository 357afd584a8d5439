// The table as csv nodes pass it in messages: {"columns": [names], "rows": [{name: text}]}, every cell a
// text.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "nodes/common/table.h"
#include "nodes/csv/codec.h"

namespace kv::nodes::csv {

// Every cell a text.
using Table = common::Table<std::string>;
using common::Jsonify;
using common::JsonName;
using common::NumberToColumn;
using common::TableJson;

// The message value as a table (common::DecodeTableWith); a cell is a text, null counting as empty.
std::optional<Table> DecodeTable(const nlohmann::json& value);

// Appends, as JSON text, the table csv-read makes of the records, written straight from them: the same
// text as json::Write of TableJson of the table (of Jsonify's result with `jsonify`). Records shorter than
// the longest are filled with `fill`; with `headers` the first record names the columns, a name equal to
// `fill` replaced by the column's letters; without it the columns are named "A", "B", ... When two
// columns share a name the row keeps the rightmost one's cell; when two names share a JSON name, the cell
// of the name that sorts last.
void AppendReadTable(std::string& out, const Records& records, std::string_view fill, bool headers,
                     bool jsonify);

}  // namespace kv::nodes::csv
