// The table as csv nodes pass it in messages: {"columns": [names], "rows": [{name: text}]}, every cell a
// text.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "nodes/common/table.h"

namespace kv::nodes::csv {

// Every cell a text.
using Table = common::Table<std::string>;
using common::Jsonify;
using common::JsonName;
using common::NumberToColumn;
using common::TableJson;

// The message value as a table (common::DecodeTableWith); a cell is a text, null counting as empty.
std::optional<Table> DecodeTable(const nlohmann::json& value);

}  // namespace kv::nodes::csv
