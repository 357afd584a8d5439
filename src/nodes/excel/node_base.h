// The workbook nodes' policy of the one node pipeline (ExcelCodes): a node waits DelayBefore itself, after
// the checks it marks Unguarded (which ContinueOnError does not drop); an output that cannot be encoded is
// the type's message code.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "json/writer.h"
#include "nodes/excel/handles.h"
#include "runtime/error.h"
#include "runtime/node.h"
#include "runtime/runstate.h"
#include "runtime/value.h"
#include "runtime/var.h"
#include "runtime/worker.h"

namespace kv::nodes::excel {

using runtime::Failed;
using runtime::Outcome;
using runtime::Reply;

// The codes of a workbook node type: `create` for a configuration that does not decode, `message` for a
// message that does not decode and for an output that cannot be encoded. With drop_undecodable,
// ContinueOnError also covers an undecodable message.
inline runtime::NodeCodes ExcelCodes(std::string create, std::string message, bool drop_undecodable = false) {
  auto codes = runtime::NodeCodes::Named(std::move(create), std::move(message));
  codes.pipeline.wait_before = false;
  codes.pipeline.drop_undecodable = drop_undecodable;
  return codes;
}

// A value reference read as text where an unreadable value counts as empty.
inline std::string StringOrEmpty(std::string_view raw, const std::optional<runtime::Var>& v) {
  auto s = runtime::GetStringValue(raw, v);
  return s ? *s : "";
}

// Writes a cell value with the kinds of set-cell-value: text, number, boolean, null as the empty text,
// anything else as its JSON text.
Result<void> WriteValue(lib::xlsx::Workbook& wb, const std::string& sheet, const std::string& cell,
                        const nlohmann::json& value);

}  // namespace kv::nodes::excel
