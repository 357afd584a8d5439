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
class SetActiveCellNode : public runtime::Worker<SetActiveCellNode, SetActiveCellNodeConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return ExcelCodes("Core.Excel.SetActiveCell.ErrOnCreate", "Core.Excel.SetActiveCell.ErrOnMessage");
  }

 protected:
  Outcome<Reply> Work(const runtime::Context& ctx, std::string_view raw, nlohmann::json& msg) override;
};

// A literal value is converted by OptFormat; a value from the message or a variable is written as it is.
class SetCellValueNode : public runtime::Worker<SetCellValueNode, SetCellValueNodeConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return ExcelCodes("Core.Excel.SetCellValue.ErrOnCreate", "Core.Excel.SetCellValue.OnMessage");
  }

 protected:
  Outcome<Reply> Work(const runtime::Context& ctx, std::string_view raw, nlohmann::json& msg) override;
};

class SetFormulaNode : public runtime::Worker<SetFormulaNode, SetFormulaNodeConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return ExcelCodes("Core.Excel.SetFormula.ErrOnCreate", "Core.Excel.SetFormula.OnMessage");
  }

 protected:
  Outcome<Reply> Work(const runtime::Context& ctx, std::string_view raw, nlohmann::json& msg) override;
};

// A start cell without column letters or row number fails with "Core.Excel.SetRange.ErrStartCell".
class SetRangeNode : public runtime::Worker<SetRangeNode, SetRangeNodeConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return ExcelCodes("Core.Excel.SetRange.ErrOnCreate", "Core.Excel.SetRangeNode.ErrOnMessage");
  }

 protected:
  Outcome<Reply> Work(const runtime::Context& ctx, std::string_view raw, nlohmann::json& msg) override;
};

// The target is checked before ContinueOnError applies.
class InsertRowNode : public runtime::Worker<InsertRowNode, InsertRowNodeConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return ExcelCodes("Core.Excel.InsertRow.ErrOnCreate", "Core.Excel.InsertRow.OnMessage");
  }

 protected:
  Outcome<Reply> Work(const runtime::Context& ctx, std::string_view raw, nlohmann::json& msg) override;
};

}  // namespace kv::nodes::excel
