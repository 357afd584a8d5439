// The reading nodes: excel-get-cell-value (one cell as text), excel-get-column (a column as a list of
// texts), excel-get-row (one row keyed by column names; with "next-row" a cursor over the sheet) and
// excel-get-range (a rectangle, or the used part of the sheet, as a table).
#pragma once

#include <optional>

#include "json/decode.h"
#include "nodes/excel/node_base.h"

namespace kv::nodes::excel {

using runtime::CommonProperties;
using runtime::Var;

struct GetCellValueNodeConfig {
  CommonProperties Common;
  std::optional<Var> InFileDescriptor;
  std::optional<Var> InCell;
  std::optional<Var> OutValue;
  std::string OptTarget;
};
KV_JSON_RECORD(GetCellValueNodeConfig, KV_EMBED(Common), KV_FIELD(InFileDescriptor), KV_FIELD(InCell),
               KV_FIELD(OutValue), KV_FIELD(OptTarget))

struct GetColumnNodeConfig {
  CommonProperties Common;
  std::optional<Var> InFileDescriptor;
  std::optional<Var> InColumn;
  std::optional<Var> OutColumn;
  std::string OptTarget;
};
KV_JSON_RECORD(GetColumnNodeConfig, KV_EMBED(Common), KV_FIELD(InFileDescriptor), KV_FIELD(InColumn),
               KV_FIELD(OutColumn), KV_FIELD(OptTarget))

struct GetRowNodeConfig {
  CommonProperties Common;
  std::optional<Var> InFileDescriptor;
  std::optional<Var> InRowNumber;
  std::optional<Var> OutRow;
  std::optional<Var> OutRowNumber;
  std::string OptTarget;
  bool OptHeader = false;
  bool OptJsonify = false;
};
KV_JSON_RECORD(GetRowNodeConfig, KV_EMBED(Common), KV_FIELD(InFileDescriptor), KV_FIELD(InRowNumber),
               KV_FIELD(OutRow), KV_FIELD(OutRowNumber), KV_FIELD(OptTarget), KV_FIELD(OptHeader),
               KV_FIELD(OptJsonify))

struct GetRangeNodeConfig {
  CommonProperties Common;
  std::optional<Var> InFileDescriptor;
  std::optional<Var> InFromCell;
  std::optional<Var> InToCell;
  std::optional<Var> OutRange;
  std::string OptTarget;
  bool OptHeaders = false;
  bool OptJsonify = false;
};
KV_JSON_RECORD(GetRangeNodeConfig, KV_EMBED(Common), KV_FIELD(InFileDescriptor), KV_FIELD(InFromCell),
               KV_FIELD(InToCell), KV_FIELD(OutRange), KV_FIELD(OptTarget), KV_FIELD(OptHeaders),
               KV_FIELD(OptJsonify))

class GetCellValueNode : public runtime::Worker<GetCellValueNode, GetCellValueNodeConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return ExcelCodes("Core.Excel.GetCellValue.ErrOnCreate", "Core.Excel.GetCellValue.ErrOnMessage");
  }

 protected:
  Outcome<Reply> Work(const runtime::Context& ctx, std::string_view raw, nlohmann::json& msg) override;
};

// The list has one text per row of the sheet, from row 1; null for a sheet without rows.
class GetColumnNode : public runtime::Worker<GetColumnNode, GetColumnNodeConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return ExcelCodes("Core.Excel.GetColumn.ErrOnCreate", "Core.Excel.GetColumn.OnMessage");
  }

 protected:
  Outcome<Reply> Work(const runtime::Context& ctx, std::string_view raw, nlohmann::json& msg) override;
};

// The target is checked before ContinueOnError applies.
class GetRowNode : public runtime::Worker<GetRowNode, GetRowNodeConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return ExcelCodes("Core.Excel.GetRow.ErrOnCreate", "Core.Excel.GetRow.ErrOnMessage");
  }

 protected:
  Outcome<Reply> Work(const runtime::Context& ctx, std::string_view raw, nlohmann::json& msg) override;
};

// The whole sheet is read on every message and the range cut from that copy. With OptHeaders the names
// come from the sheet's first row, and that row is left out of the rows only when the range starts there.
// A from column right of the to column fails with "Excel.GetRange.GetExcelHandle".
class GetRangeNode : public runtime::Worker<GetRangeNode, GetRangeNodeConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return ExcelCodes("Core.Excel.GetRange.ErrOnCreate", "Core.Excel.GetRange.ErrOnMessage");
  }

 protected:
  Outcome<Reply> Work(const runtime::Context& ctx, std::string_view raw, nlohmann::json& msg) override;
};

}  // namespace kv::nodes::excel
