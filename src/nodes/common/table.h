// The table model the csv and workbook nodes pass in messages: {"columns": [names], "rows": [{name: cell}]}.
// The two groups differ only in their cells: the csv nodes keep texts, the workbook nodes JSON values.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/unicode.h"

namespace kv::nodes::common {

template <class Cell>
struct Table {
  using Row = std::map<std::string, Cell>;
  // Absent lists are written as null (what a jsonified table without columns or rows carries).
  std::optional<std::vector<std::string>> Columns;
  std::optional<std::vector<Row>> Rows;
};

// The member `key` (lower case) of an object: an exact match first, then one whose name matches ignoring
// the case of A-Z; nullptr when there is none.
inline const nlohmann::json* MemberFold(const nlohmann::json& obj, std::string_view key) {
  if (auto it = obj.find(key); it != obj.end()) return &*it;
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    const std::string& name = it.key();
    if (name.size() != key.size()) continue;
    std::size_t i = 0;
    while (i < name.size() && fold(name[i]) == fold(key[i])) ++i;
    if (i == name.size()) return &*it;
  }
  return nullptr;
}

template <class Cell>
nlohmann::json TableJson(const Table<Cell>& t) {
  nlohmann::json out = nlohmann::json::object();
  out["columns"] = t.Columns ? nlohmann::json(*t.Columns) : nlohmann::json(nullptr);
  if (!t.Rows) {
    out["rows"] = nullptr;
    return out;
  }
  out["rows"] = nlohmann::json::array();
  for (const auto& r : *t.Rows) {
    nlohmann::json row = nlohmann::json::object();
    for (const auto& [k, v] : r) row[k] = v;
    out["rows"].push_back(std::move(row));
  }
  return out;
}

// The value as a table: "columns" (texts) and "rows" (objects) matched by MemberFold, other keys ignored,
// a missing key an empty list; null names, rows and tables count as empty. cell decodes one cell value
// (nullopt: not a cell). Anything not in that shape gives nullopt.
template <class Cell, class DecodeCell>
std::optional<Table<Cell>> DecodeTableWith(const nlohmann::json& value, DecodeCell cell) {
  Table<Cell> t;
  t.Columns.emplace();
  t.Rows.emplace();
  if (value.is_null()) return t;
  if (!value.is_object()) return std::nullopt;
  if (const auto* cols = MemberFold(value, "columns"); cols && !cols->is_null()) {
    if (!cols->is_array()) return std::nullopt;
    for (const auto& c : *cols) {
      if (c.is_null()) {
        t.Columns->emplace_back();
        continue;
      }
      if (!c.is_string()) return std::nullopt;
      t.Columns->push_back(c.template get<std::string>());
    }
  }
  if (const auto* rows = MemberFold(value, "rows"); rows && !rows->is_null()) {
    if (!rows->is_array()) return std::nullopt;
    for (const auto& r : *rows) {
      typename Table<Cell>::Row row;
      if (!r.is_null()) {
        if (!r.is_object()) return std::nullopt;
        for (auto it = r.begin(); it != r.end(); ++it) {
          std::optional<Cell> c = cell(it.value());
          if (!c) return std::nullopt;
          row[it.key()] = std::move(*c);
        }
      }
      t.Rows->push_back(std::move(row));
    }
  }
  return t;
}

// Column letters of a column number from 1 ("A", "Z", "AA"); 0 and below give "".
inline std::string NumberToColumn(std::int64_t n) {
  std::string out;
  while (n > 0) {
    std::int64_t m = (n - 1) % 26;
    out.insert(out.begin(), static_cast<char>('A' + m));
    n = (n - m) / 26;
  }
  return out;
}

// The name lower-cased, every blank replaced by "_".
inline std::string JsonName(std::string_view name) {
  std::string out = utils::ToLower(name);
  for (auto& c : out) {
    if (c == ' ') c = '_';
  }
  return out;
}

// The row with its keys replaced by their JSON names; keys whose JSON names are equal collapse into one.
template <class Row>
Row JsonifyRow(const Row& row) {
  Row out;
  for (const auto& [k, v] : row) out[JsonName(k)] = v;
  return out;
}

// Names and keys replaced by their JSON names; the result's lists start absent, so a table without
// columns or rows gives null there.
template <class Cell>
Table<Cell> Jsonify(const Table<Cell>& t) {
  Table<Cell> out;
  if (t.Columns) {
    for (const auto& c : *t.Columns) {
      if (!out.Columns) out.Columns.emplace();
      out.Columns->push_back(JsonName(c));
    }
  }
  if (t.Rows) {
    for (const auto& r : *t.Rows) {
      if (!out.Rows) out.Rows.emplace();
      out.Rows->push_back(JsonifyRow(r));
    }
  }
  return out;
}

}  // namespace kv::nodes::common
