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
class OpenNode : public ExcelNode {
 public:
  explicit OpenNode(OpenNodeConfig c)
      : ExcelNode(c.Common, "Core.Excel.Open.ErrOnMessage"), c_(std::move(c)) {}
  Outcome<> OnClose(const runtime::Context&) override;

 protected:
  Outcome<Reply> Work(const runtime::Context& ctx, std::string_view raw, nlohmann::json& msg) override;

 private:
  OpenNodeConfig c_;
};

// Makes a new workbook and writes it at once; an existing file is replaced only with OptOverwrite, a folder
// never.
class CreateExcelNode : public ExcelNode {
 public:
  explicit CreateExcelNode(CreateExcelNodeConfig c)
      : ExcelNode(c.Common, "Core.Excel.Create.OnMessage"), c_(std::move(c)) {}
  Outcome<> OnClose(const runtime::Context&) override;

 protected:
  Outcome<Reply> Work(const runtime::Context& ctx, std::string_view raw, nlohmann::json& msg) override;

 private:
  CreateExcelNodeConfig c_;
};

// The sheet name and descriptor are checked before ContinueOnError applies.
class CreateSheetNode : public ExcelNode {
 public:
  explicit CreateSheetNode(CreateSheetNodeConfig c)
      : ExcelNode(c.Common, "Core.Excel.CreateSheet.ErrOnMessage"), c_(std::move(c)) {}

 protected:
  Outcome<Reply> Work(const runtime::Context& ctx, std::string_view raw, nlohmann::json& msg) override;

 private:
  CreateSheetNodeConfig c_;
};

// Changes the active sheet and keeps the active cell; ContinueOnError covers an undecodable message too.
class SwitchSheetNode : public ExcelNode {
 public:
  explicit SwitchSheetNode(SwitchSheetNodeConfig c)
      : ExcelNode(c.Common, "Core.Excel.SwitchSheet.ErrOnMessage", true), c_(std::move(c)) {}

 protected:
  Outcome<Reply> Work(const runtime::Context& ctx, std::string_view raw, nlohmann::json& msg) override;

 private:
  SwitchSheetNodeConfig c_;
};

// Saves to the given path (the workbook's own path unchanged) or, with none, to the workbook's path.
class SaveNode : public ExcelNode {
 public:
  explicit SaveNode(SaveNodeConfig c)
      : ExcelNode(c.Common, "Core.Excel.Save.ErrOnMessage"), c_(std::move(c)) {}

 protected:
  Outcome<Reply> Work(const runtime::Context& ctx, std::string_view raw, nlohmann::json& msg) override;

 private:
  SaveNodeConfig c_;
};

// Drops the workbook unsaved.
class CloseExcelNode : public ExcelNode {
 public:
  explicit CloseExcelNode(CloseExcelNodeConfig c)
      : ExcelNode(c.Common, "Core.Excel.Close.ErrOnMessage"), c_(std::move(c)) {}

 protected:
  Outcome<Reply> Work(const runtime::Context& ctx, std::string_view raw, nlohmann::json& msg) override;

 private:
  CloseExcelNodeConfig c_;
};

}  // namespace kv::nodes::excel
