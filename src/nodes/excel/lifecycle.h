// The workbook lifecycle nodes: excel-open and Core.Excel.Create register a workbook and put its file
// descriptor into the message; Core.Excel.CreateSheet, excel-switch-sheet, excel-save and Core.Excel.Close
// work on a registered one. Workbooks live in memory; only excel-save and Core.Excel.Create write files,
// and the OnClose of excel-open and Core.Excel.Create drops every open workbook unsaved at flow stop.
#pragma once

#include <optional>

#include "json/decode.h"
#include "nodes/excel/node_base.h"

namespace kv::nodes::excel {

using runtime::CommonProperties;
using runtime::Var;

struct OpenNodeConfig {
  CommonProperties Common;
  std::optional<Var> InPath;
  std::optional<Var> OutFileDescriptor;
  bool OptCreate = false;
};
KV_JSON_RECORD(OpenNodeConfig, KV_EMBED(Common), KV_FIELD(InPath), KV_FIELD(OutFileDescriptor),
               KV_FIELD(OptCreate))

struct CreateExcelNodeConfig {
  CommonProperties Common;
  std::optional<Var> InPath;
  std::optional<Var> OutFileDescriptor;
  bool OptOverwrite = false;
};
KV_JSON_RECORD(CreateExcelNodeConfig, KV_EMBED(Common), KV_FIELD(InPath), KV_FIELD(OutFileDescriptor),
               KV_FIELD(OptOverwrite))

struct CreateSheetNodeConfig {
  CommonProperties Common;
  std::optional<Var> InFileDescriptor;
  std::optional<Var> InSheet;
  bool OptSwitch = false;
};
KV_JSON_RECORD(CreateSheetNodeConfig, KV_EMBED(Common), KV_FIELD(InFileDescriptor), KV_FIELD(InSheet),
               KV_FIELD(OptSwitch))

struct SwitchSheetNodeConfig {
  CommonProperties Common;
  std::optional<Var> InFileDescriptor;
  std::optional<Var> InSheet;
};
KV_JSON_RECORD(SwitchSheetNodeConfig, KV_EMBED(Common), KV_FIELD(InFileDescriptor), KV_FIELD(InSheet))

struct SaveNodeConfig {
  CommonProperties Common;
  std::optional<Var> InFileDescriptor;
  std::optional<Var> InSaveFilePath;
};
KV_JSON_RECORD(SaveNodeConfig, KV_EMBED(Common), KV_FIELD(InFileDescriptor), KV_FIELD(InSaveFilePath))

struct CloseExcelNodeConfig {
  CommonProperties Common;
  std::optional<Var> InFileDescriptor;
};
KV_JSON_RECORD(CloseExcelNodeConfig, KV_EMBED(Common), KV_FIELD(InFileDescriptor))

// Paths ending ".xlsx" are read, ".xls" converted; a missing .xlsx with OptCreate gives a new workbook
// (one sheet "Sheet1") that is written only by a later save. The first sheet becomes active, at "A1".
class OpenNode : public runtime::Worker<OpenNode, OpenNodeConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return ExcelCodes("Core.Excel.Open.ErrOnCreate", "Core.Excel.Open.ErrOnMessage");
  }
  Outcome<> OnClose(const runtime::Context&) override;

 protected:
  Outcome<Reply> Work(const runtime::Context& ctx, std::string_view raw, nlohmann::json& msg) override;
};

// Makes a new workbook and writes it at once; an existing file is replaced only with OptOverwrite, a folder
// never.
class CreateExcelNode : public runtime::Worker<CreateExcelNode, CreateExcelNodeConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return ExcelCodes("Core.Excel.Create.ErrOnCreate", "Core.Excel.Create.OnMessage");
  }
  Outcome<> OnClose(const runtime::Context&) override;

 protected:
  Outcome<Reply> Work(const runtime::Context& ctx, std::string_view raw, nlohmann::json& msg) override;
};

// The sheet name and descriptor are checked before ContinueOnError applies.
class CreateSheetNode : public runtime::Worker<CreateSheetNode, CreateSheetNodeConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return ExcelCodes("Core.Excel.CreateSheet.ErrOnCreate", "Core.Excel.CreateSheet.ErrOnMessage");
  }

 protected:
  Outcome<Reply> Work(const runtime::Context& ctx, std::string_view raw, nlohmann::json& msg) override;
};

// Changes the active sheet and keeps the active cell; ContinueOnError covers an undecodable message too.
class SwitchSheetNode : public runtime::Worker<SwitchSheetNode, SwitchSheetNodeConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return ExcelCodes("Core.Excel.SwitchSheet.ErrOnCreate", "Core.Excel.SwitchSheet.ErrOnMessage", true);
  }

 protected:
  Outcome<Reply> Work(const runtime::Context& ctx, std::string_view raw, nlohmann::json& msg) override;
};

// Saves to the given path (the workbook's own path unchanged) or, with none, to the workbook's path.
class SaveNode : public runtime::Worker<SaveNode, SaveNodeConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return ExcelCodes("Core.Excel.Save.ErrOnCreate", "Core.Excel.Save.ErrOnMessage");
  }

 protected:
  Outcome<Reply> Work(const runtime::Context& ctx, std::string_view raw, nlohmann::json& msg) override;
};

// Drops the workbook unsaved.
class CloseExcelNode : public runtime::Worker<CloseExcelNode, CloseExcelNodeConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return ExcelCodes("Core.Excel.Close.ErrOnCreate", "Core.Excel.Close.ErrOnMessage");
  }

 protected:
  Outcome<Reply> Work(const runtime::Context& ctx, std::string_view raw, nlohmann::json& msg) override;
};

}  // namespace kv::nodes::excel
