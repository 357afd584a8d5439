// The three csv node types: "csv-read" turns a CSV file into a table in the message, "csv-write" writes a
// table of the message to a new or emptied file, "csv-append" adds its rows to the end of an existing file.
#pragma once

#include <optional>
#include <string>

#include "json/decode.h"
#include "runtime/node.h"
#include "runtime/var.h"
#include "runtime/worker.h"

namespace kv::nodes::csv {

struct CSVReadConfig {
  runtime::CommonProperties Common;
  std::optional<runtime::Var> InFilePath;
  std::optional<runtime::Var> OutTable;  // only its Name is used: a top-level key of the message
  std::string OptSeparator;              // "semicolon", "comma"; anything else: ',' with an empty fill text
  bool OptHeaders = false;
  bool OptJsonify = false;
};
KV_JSON_RECORD(CSVReadConfig, KV_EMBED(Common), KV_FIELD(InFilePath), KV_FIELD(OutTable),
               KV_FIELD(OptSeparator), KV_FIELD(OptHeaders), KV_FIELD(OptJsonify))

struct CSVWriteConfig {
  runtime::CommonProperties Common;
  std::optional<runtime::Var> InFilePath;
  std::optional<runtime::Var> InTable;  // only its Name is used: a top-level key of the message
  std::string OptSeparator;
  bool OptHeaders = false;
};
KV_JSON_RECORD(CSVWriteConfig, KV_EMBED(Common), KV_FIELD(InFilePath), KV_FIELD(InTable),
               KV_FIELD(OptSeparator), KV_FIELD(OptHeaders))

struct CSVAppendConfig {
  runtime::CommonProperties Common;
  std::optional<runtime::Var> InFilePath;
  std::optional<runtime::Var> InTable;
};
KV_JSON_RECORD(CSVAppendConfig, KV_EMBED(Common), KV_FIELD(InFilePath), KV_FIELD(InTable))

// Records shorter than the longest are filled with the fill text; header cells equal to the fill text are
// named by their column letters. A file that cannot be opened or read fails with its reason.
class CSVReadNode : public runtime::Worker<CSVReadNode, CSVReadConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return runtime::NodeCodes::Named("Core.CSV.ReadCSV.ErrOnCreate", "Core.CSV.ReadCSV.ErrOnMessage");
  }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context&, std::string_view raw,
                                        nlohmann::json& msg) override;
};

// csv-write and csv-append: every failure but the file's own is found before the file is opened, so nothing
// is written when one is reported. A failure while writing is reported with the file's code.
class CSVWriteNode : public runtime::Worker<CSVWriteNode, CSVWriteConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return runtime::NodeCodes::Named("Core.CSV.WriteCSV.ErrOnCreate", "Core.CSV.WriteCSV.ErrOnMessage");
  }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context&, std::string_view raw,
                                        nlohmann::json& msg) override;
};

class CSVAppendNode : public runtime::Worker<CSVAppendNode, CSVAppendConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return runtime::NodeCodes::Named("Core.CSV.AppendCSV.ErrOnCreate", "Core.CSV.AppendCSV.ErrOnMessage");
  }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context&, std::string_view raw,
                                        nlohmann::json& msg) override;
};

}  // namespace kv::nodes::csv
