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

class GetCellValueNode : public ExcelNode {
 public:
  explicit GetCellValueNode(GetCellValueNodeConfig c)
      : ExcelNode(c.Common, "Core.Excel.GetCellValue.ErrOnMessage"), c_(std::move(c)) {}

 protected:
  Outcome<Reply> Work(const runtime::Context& ctx, std::string_view raw, nlohmann::json& msg) override;

 private:
  GetCellValueNodeConfig c_;
};

// The list has one text per row of the sheet, from row 1; null for a sheet without rows.
class GetColumnNode : public ExcelNode {
 public:
  explicit GetColumnNode(GetColumnNodeConfig c)
      : ExcelNode(c.Common, "Core.Excel.GetColumn.OnMessage"), c_(std::move(c)) {}

 protected:
  Outcome<Reply> Work(const runtime::Context& ctx, std::string_view raw, nlohmann::json& msg) override;

 private:
  GetColumnNodeConfig c_;
};

// The target is checked before ContinueOnError applies.
class GetRowNode : public ExcelNode {
 public:
  explicit GetRowNode(GetRowNodeConfig c)
      : ExcelNode(c.Common, "Core.Excel.GetRow.ErrOnMessage"), c_(std::move(c)) {}

 protected:
  Outcome<Reply> Work(const runtime::Context& ctx, std::string_view raw, nlohmann::json& msg) override;

 private:
  GetRowNodeConfig c_;
};

// The whole sheet is read on every message and the range cut from that copy. With OptHeaders the names
// come from the sheet's first row, and that row is left out of the rows only when the range starts there.
// A from column right of the to column fails with "Excel.GetRange.GetExcelHandle".
class GetRangeNode : public ExcelNode {
 public:
  explicit GetRangeNode(GetRangeNodeConfig c)
      : ExcelNode(c.Common, "Core.Excel.GetRange.ErrOnMessage"), c_(std::move(c)) {}

 protected:
  Outcome<Reply> Work(const runtime::Context& ctx, std::string_view raw, nlohmann::json& msg) override;

 private:
  GetRangeNodeConfig c_;
};

}  // namespace kv::nodes::excel
