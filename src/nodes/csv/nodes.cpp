// The csv nodes' behaviour.
#include "nodes/csv/nodes.h"

#include <algorithm>

#include "nodes/csv/codec.h"
#include "nodes/csv/table.h"
#include "platform/files.h"
#include "runtime/value.h"

namespace kv::nodes::csv {
namespace {

struct Separator {
  char sep;
  std::string fill;
};

Separator ChooseSeparator(const std::string& opt) {
  if (opt == "semicolon") return {';', ";"};
  if (opt == "comma") return {',', ","};
  return {',', ""};
}

// The codes of one writing node type.
struct WriteCodes {
  const char* path;
  const char* out;
  const char* table;
  const char* file;
};

// Reads the path and the table named by InTable, in the order in which their failures are reported.
runtime::Outcome<std::pair<std::string, Table>> TakeInput(std::string_view raw, const nlohmann::json& msg,
                                                          const std::optional<runtime::Var>& path_ref,
                                                          const std::optional<runtime::Var>& table_ref,
                                                          const WriteCodes& codes) {
  auto path = runtime::GetStringValue(raw, path_ref);
  if (!path) return std::unexpected(std::move(path).error());
  if (path->empty()) return runtime::Failed(codes.path, "File Path can not be empty");
  if (!table_ref || table_ref->Name.empty())
    return runtime::Failed(codes.out, "Input table field can not be empty");
  if (!msg.is_object() || !msg.contains(table_ref->Name))
    return runtime::Failed(codes.table, "Table field not found");
  auto table = DecodeTable(msg[table_ref->Name]);
  if (!table) return runtime::Failed(codes.path, "Message parse error");
  return std::pair{std::move(*path), std::move(*table)};
}

std::string Records(const Table& t, char sep, bool headers) {
  std::string out;
  const auto& columns = *t.Columns;
  if (headers) WriteRecord(out, columns, sep);
  Record fields(columns.size());
  for (const auto& row : *t.Rows) {
    for (std::size_t k = 0; k < columns.size(); ++k) {
      auto it = row.find(columns[k]);
      fields[k] = it == row.end() ? std::string() : it->second;
    }
    WriteRecord(out, fields, sep);
  }
  return out;
}

}  // namespace

runtime::Outcome<runtime::Reply> CSVReadNode::Work(const runtime::Context&, std::string_view raw,
                                                   nlohmann::json& msg) {
  auto path = runtime::GetStringValue(raw, config_.InFilePath);
  if (!path) return std::unexpected(std::move(path).error());
  if (path->empty()) return runtime::Failed("Core.CSV.ReadCSV.ErrFilePath", "Path can not be empty");
  auto data = platform::ReadWholeFile(*path);
  if (!data) return runtime::Failed("Core.CSV.ReadCSV.ErrOpenFile", data.error().text);

  auto sep = ChooseSeparator(config_.OptSeparator);
  auto records = ReadRecords(*data, sep.sep);
  std::size_t width = 0;
  for (const auto& r : records) width = std::max(width, r.size());
  for (auto& r : records) r.resize(width, sep.fill);

  Table table;
  table.Columns.emplace();
  table.Rows.emplace();
  std::size_t first = 0;
  if (config_.OptHeaders && !records.empty()) {
    for (std::size_t k = 0; k < width; ++k) {
      const auto& name = records[0][k];
      table.Columns->push_back(name == sep.fill ? NumberToColumn(static_cast<long long>(k + 1)) : name);
    }
    first = 1;
  } else {
    for (std::size_t k = 0; k < width; ++k)
      table.Columns->push_back(NumberToColumn(static_cast<long long>(k + 1)));
  }
  for (std::size_t i = first; i < records.size(); ++i) {
    std::map<std::string, std::string> row;
    for (std::size_t k = 0; k < width; ++k) row[(*table.Columns)[k]] = records[i][k];
    table.Rows->push_back(std::move(row));
  }

  if (!config_.OutTable || config_.OutTable->Name.empty()) {
    return runtime::Failed("Core.CSV.ReadCSV.ErrOut", "Output field name can not be empty");
  }
  if (config_.OptJsonify) table = Jsonify(table);
  if (!msg.is_object()) msg = nlohmann::json::object();
  msg[config_.OutTable->Name] = TableJson(table);
  return runtime::Reply::Encode();
}

runtime::Outcome<runtime::Reply> CSVWriteNode::Work(const runtime::Context&, std::string_view raw,
                                                    nlohmann::json& msg) {
  static constexpr WriteCodes kCodes{"Core.CSV.WriteCSV.ErrFilePath", "Core.CSV.WriteCSV.ErrOut",
                                     "Core.CSV.WriteCSV.ErrTable", "Core.CSV.WriteCSV.ErrFileCreate"};
  auto in = TakeInput(raw, msg, config_.InFilePath, config_.InTable, kCodes);
  if (!in) return std::unexpected(std::move(in).error());
  auto sep = ChooseSeparator(config_.OptSeparator);
  auto text = Records(in->second, sep.sep, config_.OptHeaders);
  // A replaced file is swapped whole, so a failed write (a full disk) leaves its old content.
  if (auto w = platform::WriteFileAtomic(in->first, text); !w) {
    return runtime::Failed(kCodes.file, w.error().text);
  }
  return runtime::Reply::PassOn();
}

runtime::Outcome<runtime::Reply> CSVAppendNode::Work(const runtime::Context&, std::string_view raw,
                                                     nlohmann::json& msg) {
  static constexpr WriteCodes kCodes{"Core.CSV.AppendCSV.ErrFilePath", "Core.CSV.AppendCSV.ErrOut",
                                     "Core.CSV.AppenCSV.ErrTable", "Core.CSV.AppendCSV.ErrOpenFile"};
  auto in = TakeInput(raw, msg, config_.InFilePath, config_.InTable, kCodes);
  if (!in) return std::unexpected(std::move(in).error());
  auto text = Records(in->second, ',', false);
  if (auto w = platform::WriteFile(in->first, text, platform::WriteMode::kAppendExisting); !w) {
    return runtime::Failed(kCodes.file, w.error().text);
  }
  return runtime::Reply::PassOn();
}

}  // namespace kv::nodes::csv
