#include "nodes/csv/table.h"

#include <map>

#include "json/writer.h"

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

void AppendReadTable(std::string& out, const Records& records, std::string_view fill, bool headers,
                     bool jsonify) {
  const std::size_t width = records.Width();
  auto cell = [&](std::size_t r, std::size_t k) {
    return k < records.Fields(r) ? records.Field(r, k) : fill;
  };
  std::vector<std::string> names(width);
  for (std::size_t k = 0; k < width; ++k) {
    if (headers && !records.empty() && cell(0, k) != fill) {
      names[k] = std::string(cell(0, k));
    } else {
      names[k] = NumberToColumn(static_cast<std::int64_t>(k + 1));
    }
  }
  // The members of every row in the order they are written (by key), each with its column: the rightmost
  // column of a name, and under Jsonify the last name (in that order) of each JSON name.
  std::map<std::string, std::size_t> members;
  for (std::size_t k = 0; k < width; ++k) members[names[k]] = k;
  if (jsonify) {
    std::map<std::string, std::size_t> renamed;
    for (const auto& [name, k] : members) renamed[JsonName(name)] = k;
    members = std::move(renamed);
  }
  std::vector<std::pair<std::string, std::size_t>> plan;  // `"key":` and the column
  std::size_t row_overhead = 2;
  for (const auto& [name, k] : members) {
    std::string key;
    json::AppendQuoted(key, name);
    key += ':';
    row_overhead += key.size() + 3;  // the cell's quotes and the comma
    plan.emplace_back(std::move(key), k);
  }
  const std::size_t first = headers && !records.empty() ? 1 : 0;
  const std::size_t rows = records.size() - first;
  // The cells need about their own bytes; room is made once, as untouched capacity costs no memory.
  std::size_t need = records.Bytes() + rows * (row_overhead + fill.size() * width);
  out.reserve(out.size() + need + need / 8 + 64);

  out += "{\"columns\":";
  if (jsonify && width == 0) {
    out += "null";
  } else {
    out += '[';
    for (std::size_t k = 0; k < width; ++k) {
      if (k > 0) out += ',';
      json::AppendQuoted(out, jsonify ? JsonName(names[k]) : names[k]);
    }
    out += ']';
  }
  out += ",\"rows\":";
  if (jsonify && rows == 0) {
    out += "null}";
    return;
  }
  out += '[';
  for (std::size_t r = first; r < records.size(); ++r) {
    if (r > first) out += ',';
    out += '{';
    for (std::size_t m = 0; m < plan.size(); ++m) {
      if (m > 0) out += ',';
      out += plan[m].first;
      json::AppendQuoted(out, cell(r, plan[m].second));
    }
    out += '}';
  }
  out += "]}";
}

}  // namespace kv::nodes::csv
