// The deleting nodes: excel-delete-cell empties one cell in place, excel-delete-column and excel-delete-row
// remove a column or row and move the rest up or left.
#pragma once

#include <optional>

#include "json/decode.h"
#include "nodes/excel/node_base.h"

namespace kv::nodes::excel {

using runtime::CommonProperties;
using runtime::Var;

struct DeleteCellNodeConfig {
  CommonProperties Common;
  std::optional<Var> InFileDescriptor;
  std::optional<Var> InCell;
  std::string OptTarget;
};
KV_JSON_RECORD(DeleteCellNodeConfig, KV_EMBED(Common), KV_FIELD(InFileDescriptor), KV_FIELD(InCell),
               KV_FIELD(OptTarget))

struct DeleteColumnNodeConfig {
  CommonProperties Common;
  std::optional<Var> InFileDescriptor;
  std::optional<Var> InColumn;
  std::string OptTarget;
};
KV_JSON_RECORD(DeleteColumnNodeConfig, KV_EMBED(Common), KV_FIELD(InFileDescriptor), KV_FIELD(InColumn),
               KV_FIELD(OptTarget))

struct DeleteRowNodeConfig {
  CommonProperties Common;
  std::optional<Var> InFileDescriptor;
  std::optional<Var> InRowNumber;
  std::string OptTarget;
};
KV_JSON_RECORD(DeleteRowNodeConfig, KV_EMBED(Common), KV_FIELD(InFileDescriptor), KV_FIELD(InRowNumber),
               KV_FIELD(OptTarget))

// The target is checked before ContinueOnError applies; a failed write is not reported.
class DeleteCellNode : public runtime::Worker<DeleteCellNode, DeleteCellNodeConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return ExcelCodes("Core.Excel.DeleteCell.ErrOnCreate", "Core.Excel.DeleteCell.ErrOnMessage");
  }

 protected:
  Outcome<Reply> Work(const runtime::Context& ctx, std::string_view raw, nlohmann::json& msg) override;
};

// The target is checked before ContinueOnError applies; a failed removal is not reported.
class DeleteColumnNode : public runtime::Worker<DeleteColumnNode, DeleteColumnNodeConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return ExcelCodes("Core.Excel.DeleteColumn.ErrOnCreate", "Core.Excel.DeleteColumn.OnMessage");
  }

 protected:
  Outcome<Reply> Work(const runtime::Context& ctx, std::string_view raw, nlohmann::json& msg) override;
};

// ContinueOnError covers every failure, an undecodable message and the empty target included.
class DeleteRowNode : public runtime::Worker<DeleteRowNode, DeleteRowNodeConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return ExcelCodes("Core.Excel.DeleteRow.ErrOnCreate", "Core.Excel.DeleteRow.ErrOnMessage", true);
  }

 protected:
  Outcome<Reply> Work(const runtime::Context& ctx, std::string_view raw, nlohmann::json& msg) override;
};

}  // namespace kv::nodes::excel
