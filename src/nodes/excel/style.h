// Core.Excel.SetStyle: the font style of a rectangle of cells on the active sheet and, optionally, the
// width of the columns it spans.
#pragma once

#include <optional>

#include "json/decode.h"
#include "nodes/excel/node_base.h"

namespace kv::nodes::excel {

struct SetStyleNodeConfig {
  runtime::CommonProperties Common;
  std::optional<runtime::Var> InFileDescriptor;
  std::optional<runtime::Var> InFromCell;
  std::optional<runtime::Var> IntoCell;
  std::string OptFont;
  std::optional<runtime::Var> OptSize;
  std::optional<runtime::Var> OptWidth;
  bool OptBold = false;
  bool OptItalic = false;
  bool OptUnderline = false;
};
KV_JSON_RECORD(SetStyleNodeConfig, KV_EMBED(Common), KV_FIELD(InFileDescriptor), KV_FIELD(InFromCell),
               KV_FIELD(IntoCell), KV_FIELD(OptFont), KV_FIELD(OptSize), KV_FIELD(OptWidth),
               KV_FIELD(OptBold), KV_FIELD(OptItalic), KV_FIELD(OptUnderline))

// The style description text:
// {"font":{"bold":..,"italic":..[,"family":".."][,"size":..][,"underline":"single"]}} with the family and
// size inserted as they are (a family "_" is left out).
std::string StyleText(const SetStyleNodeConfig& c, const std::string& size);

// Every run registers a new style; the active cell does not move; a width set stays when a later step
// fails.
class SetStyleNode : public runtime::Worker<SetStyleNode, SetStyleNodeConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return ExcelCodes("Core.Excel.SetStyle.ErrOnCreate", "Core.Excel.SetStyle.OnMessage");
  }

 protected:
  Outcome<Reply> Work(const runtime::Context& ctx, std::string_view raw, nlohmann::json& msg) override;
};

}  // namespace kv::nodes::excel
