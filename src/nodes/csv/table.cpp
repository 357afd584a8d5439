#include "nodes/csv/table.h"

#include "utils/unicode.h"

namespace kv::nodes::csv {

nlohmann::json TableJson(const Table& t) {
  nlohmann::json out = nlohmann::json::object();
  out["columns"] = t.Columns ? nlohmann::json(*t.Columns) : nlohmann::json();
  out["rows"] = t.Rows ? nlohmann::json(*t.Rows) : nlohmann::json();
  return out;
}

namespace {

bool IEquals(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (x != y) return false;
  }
  return i == a.size() && !b[i];
}

const nlohmann::json* Member(const nlohmann::json& obj, const char* key) {
  if (auto it = obj.find(key); it != obj.end()) return &*it;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (IEquals(it.key(), key)) return &*it;
  }
  return nullptr;
}

std::optional<std::string> Text(const nlohmann::json& v) {
  if (v.is_null()) return std::string();
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

}  // namespace

std::optional<Table> DecodeTable(const nlohmann::json& value) {
  Table t;
  t.Columns.emplace();
  t.Rows.emplace();
  if (value.is_null()) return t;
  if (!value.is_object()) return std::nullopt;
  if (const auto* cols = Member(value, "columns"); cols && !cols->is_null()) {
    if (!cols->is_array()) return std::nullopt;
    for (const auto& c : *cols) {
      auto s = Text(c);
      if (!s) return std::nullopt;
      t.Columns->push_back(std::move(*s));
    }
  }
  if (const auto* rows = Member(value, "rows"); rows && !rows->is_null()) {
    if (!rows->is_array()) return std::nullopt;
    for (const auto& r : *rows) {
      std::map<std::string, std::string> row;
      if (!r.is_null()) {
        if (!r.is_object()) return std::nullopt;
        for (auto it = r.begin(); it != r.end(); ++it) {
          auto s = Text(*it);
          if (!s) return std::nullopt;
          row[it.key()] = std::move(*s);
        }
      }
      t.Rows->push_back(std::move(row));
    }
  }
  return t;
}

std::string NumberToColumn(long long n) {
  std::string out;
  while (n > 0) {
    long long m = (n - 1) % 26;
    out.insert(out.begin(), static_cast<char>('A' + m));
    n = (n - m) / 26;
  }
  return out;
}

std::string JsonName(const std::string& column) {
  std::string out = utils::ToLower(column);
  for (auto& c : out) {
    if (c == ' ') c = '_';
  }
  return out;
}

Table Jsonify(const Table& t) {
  Table out;
  if (t.Columns) {
    for (const auto& c : *t.Columns) {
      if (!out.Columns) out.Columns.emplace();
      out.Columns->push_back(JsonName(c));
    }
  }
  if (t.Rows) {
    for (const auto& r : *t.Rows) {
      std::map<std::string, std::string> row;
      for (const auto& [k, v] : r) row[JsonName(k)] = v;
      if (!out.Rows) out.Rows.emplace();
      out.Rows->push_back(std::move(row));
    }
  }
  return out;
}

}  // namespace kv::nodes::csv
