#include "nodes/csv/table.h"

namespace kv::nodes::csv {

namespace {

std::optional<std::string> Text(const nlohmann::json& v) {
  if (v.is_null()) return std::string();
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

}  // namespace

std::optional<Table> DecodeTable(const nlohmann::json& value) {
  return common::DecodeTableWith<std::string>(value, Text);
}

}  // namespace kv::nodes::csv
