// The writing nodes: excel-set-active-cell moves the cursor, excel-set-cell-value writes one value,
// Core.Excel.SetFormula one formula, excel-set-range a whole table, Core.Excel.InsertRow a row object into a
// new row. All work on the active sheet of the workbook the file descriptor names.
#pragma once

#include <optional>

#include "json/decode.h"
#include "nodes/excel/node_base.h"

namespace kv::nodes::excel {

using runtime::CommonProperties;
using runtime::Var;

struct SetActiveCellNodeConfig {
  CommonProperties Common;
  std::optional<Var> InFileDescriptor;
  std::optional<Var> InCell;
  std::string OptTarget;
};
KV_JSON_RECORD(SetActiveCellNodeConfig, KV_EMBED(Common), KV_FIELD(InFileDescriptor), KV_FIELD(InCell),
               KV_FIELD(OptTarget))

struct SetCellValueNodeConfig {
  CommonProperties Common;
  std::optional<Var> InFileDescriptor;
  std::optional<Var> InCell;
  std::optional<Var> InValue;
  std::string OptTarget;
  std::string OptFormat;
};
KV_JSON_RECORD(SetCellValueNodeConfig, KV_EMBED(Common), KV_FIELD(InFileDescriptor), KV_FIELD(InCell),
               KV_FIELD(InValue), KV_FIELD(OptTarget), KV_FIELD(OptFormat))

struct SetFormulaNodeConfig {
  CommonProperties Common;
  std::optional<Var> InFileDescriptor;
  std::optional<Var> InTargetCell;
  std::optional<Var> InFormula;
};
KV_JSON_RECORD(SetFormulaNodeConfig, KV_EMBED(Common), KV_FIELD(InFileDescriptor), KV_FIELD(InTargetCell),
               KV_FIELD(InFormula))

struct SetRangeNodeConfig {
  CommonProperties Common;
  std::optional<Var> InFileDescriptor;
  std::optional<Var> InStartCell;
  std::optional<Var> InTable;
  std::string OptTarget;
  bool OptHeader = false;
};
KV_JSON_RECORD(SetRangeNodeConfig, KV_EMBED(Common), KV_FIELD(InFileDescriptor), KV_FIELD(InStartCell),
               KV_FIELD(InTable), KV_FIELD(OptTarget), KV_FIELD(OptHeader))

struct InsertRowNodeConfig {
  CommonProperties Common;
  std::optional<Var> InFileDescriptor;
  std::optional<Var> InRowNumber;
  std::optional<Var> InRow;
  std::string OptTarget;
  bool OptHeader = false;
};
KV_JSON_RECORD(InsertRowNodeConfig, KV_EMBED(Common), KV_FIELD(InFileDescriptor), KV_FIELD(InRowNumber),
               KV_FIELD(InRow), KV_FIELD(OptTarget), KV_FIELD(OptHeader))

// "rowEnd" on a sheet without rows fails with "Core.Excel.SetActiveCell.ErrSetActiveCell".
class SetActiveCellNode : public ExcelNode {
 public:
  explicit SetActiveCellNode(SetActiveCellNodeConfig c)
      : ExcelNode(c.Common, "Core.Excel.SetActiveCell.ErrOnMessage"), c_(std::move(c)) {}

 protected:
  Outcome<Reply> Work(const runtime::Context& ctx, std::string_view raw, nlohmann::json& msg) override;

 private:
  SetActiveCellNodeConfig c_;
};

// A literal value is converted by OptFormat; a value from the message or a variable is written as it is.
class SetCellValueNode : public ExcelNode {
 public:
  explicit SetCellValueNode(SetCellValueNodeConfig c)
      : ExcelNode(c.Common, "Core.Excel.SetCellValue.OnMessage"), c_(std::move(c)) {}

 protected:
  Outcome<Reply> Work(const runtime::Context& ctx, std::string_view raw, nlohmann::json& msg) override;

 private:
  SetCellValueNodeConfig c_;
};

class SetFormulaNode : public ExcelNode {
 public:
  explicit SetFormulaNode(SetFormulaNodeConfig c)
      : ExcelNode(c.Common, "Core.Excel.SetFormula.OnMessage"), c_(std::move(c)) {}

 protected:
  Outcome<Reply> Work(const runtime::Context& ctx, std::string_view raw, nlohmann::json& msg) override;

 private:
  SetFormulaNodeConfig c_;
};

// A start cell without column letters or row number fails with "Core.Excel.SetRange.ErrStartCell".
class SetRangeNode : public ExcelNode {
 public:
  explicit SetRangeNode(SetRangeNodeConfig c)
      : ExcelNode(c.Common, "Core.Excel.SetRangeNode.ErrOnMessage"), c_(std::move(c)) {}

 protected:
  Outcome<Reply> Work(const runtime::Context& ctx, std::string_view raw, nlohmann::json& msg) override;

 private:
  SetRangeNodeConfig c_;
};

// The target is checked before ContinueOnError applies.
class InsertRowNode : public ExcelNode {
 public:
  explicit InsertRowNode(InsertRowNodeConfig c)
      : ExcelNode(c.Common, "Core.Excel.InsertRow.OnMessage"), c_(std::move(c)) {}

 protected:
  Outcome<Reply> Work(const runtime::Context& ctx, std::string_view raw, nlohmann::json& msg) override;

 private:
  InsertRowNodeConfig c_;
};

}  // namespace kv::nodes::excel
