// The workbook nodes' policy of the one node pipeline: a node waits DelayBefore itself, after the checks
// it marks Unguarded (which ContinueOnError does not drop); an output that cannot be encoded is the
// type's message code.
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

class ExcelNode : public runtime::WorkerNode {
 protected:
  // parse_code: the code of a message that does not decode; guard_before_decode: ContinueOnError also
  // covers an undecodable message.
  ExcelNode(runtime::CommonProperties common, std::string parse_code, bool guard_before_decode = false)
      : WorkerNode(std::move(common), runtime::Pipeline{.parse_code = parse_code,
                                                        .encode_code = parse_code,
                                                        .wait_before = false,
                                                        .drop_undecodable = guard_before_decode}) {}
};

// A value reference read as text where an unreadable value counts as empty.
inline std::string StringOrEmpty(std::string_view raw, const std::optional<runtime::Var>& v) {
  auto s = runtime::GetStringValue(raw, v);
  return s ? *s : "";
}

// Writes a cell value with the kinds of set-cell-value: text, number, boolean, null as the empty text,
// anything else as its JSON text.
Result<void> WriteValue(lib::xlsx::Workbook& wb, const std::string& sheet, const std::string& cell,
                        const nlohmann::json& value);

// The factory of a node type: decodes the record (failure: create_code "Config parse error") and
// creates N(record).
template <class N, class Config>
using Factory = runtime::RecordFactory<N, Config>;

}  // namespace kv::nodes::excel
