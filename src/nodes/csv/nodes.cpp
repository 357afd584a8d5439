// The csv nodes' behaviour.
#include "nodes/csv/nodes.h"

#include <algorithm>
#include <optional>

#include "json/writer.h"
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

std::string CsvText(const Table& t, char sep, bool headers) {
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

  // The file is split into records as it is read, so it is never held whole beside them.
  auto sep = ChooseSeparator(config_.OptSeparator);
  Records records;
  std::optional<Reader> reader;
  auto read = platform::ReadFilePieces(
      *path, [&](std::uint64_t size) { reader.emplace(sep.sep, records, static_cast<std::size_t>(size)); },
      [&](std::string_view piece) { reader->Feed(piece); });
  if (!read) {
    // Nothing could be read (a folder) or the read broke off: no table is made of a part of the file.
    return runtime::Failed("Core.CSV.ReadCSV.ErrOpenFile", read.error().text);
  }
  reader->Finish();

  if (!config_.OutTable || config_.OutTable->Name.empty()) {
    return runtime::Failed("Core.CSV.ReadCSV.ErrOut", "Output field name can not be empty");
  }
  // The output message is written here rather than from the decoded message, so that the table goes from
  // the records to its text without a JSON tree of its own: the members in key order as json::Write puts
  // them, the table's among them, replacing any member of that name.
  const std::string& name = config_.OutTable->Name;
  std::string out = "{";
  bool table_written = false;
  auto write_table = [&] {
    if (out.size() > 1) out += ',';
    json::AppendQuoted(out, name);
    out += ':';
    AppendReadTable(out, records, sep.fill, config_.OptHeaders, config_.OptJsonify);
    table_written = true;
  };
  if (msg.is_object()) {
    for (const auto& [key, value] : msg.items()) {
      if (!table_written && key >= name) write_table();
      if (key == name) continue;
      if (out.size() > 1) out += ',';
      json::AppendQuoted(out, key);
      out += ':';
      if (auto w = json::WriteTo(out, value); !w) {
        return runtime::Failed("Core.CSV.ReadCSV.ErrOnMessage", w.error().text);
      }
    }
  }
  if (!table_written) write_table();
  out += '}';
  return runtime::Reply::Send(runtime::Output::One(std::move(out)));
}

runtime::Outcome<runtime::Reply> CSVWriteNode::Work(const runtime::Context&, std::string_view raw,
                                                    nlohmann::json& msg) {
  static constexpr WriteCodes kCodes{"Core.CSV.WriteCSV.ErrFilePath", "Core.CSV.WriteCSV.ErrOut",
                                     "Core.CSV.WriteCSV.ErrTable", "Core.CSV.WriteCSV.ErrFileCreate"};
  auto in = TakeInput(raw, msg, config_.InFilePath, config_.InTable, kCodes);
  if (!in) return std::unexpected(std::move(in).error());
  auto sep = ChooseSeparator(config_.OptSeparator);
  auto text = CsvText(in->second, sep.sep, config_.OptHeaders);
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
  auto text = CsvText(in->second, ',', false);
  if (auto w = platform::WriteFile(in->first, text, platform::WriteMode::kAppendExisting); !w) {
    return runtime::Failed(kCodes.file, w.error().text);
  }
  return runtime::Reply::PassOn();
}

}  // namespace kv::nodes::csv
