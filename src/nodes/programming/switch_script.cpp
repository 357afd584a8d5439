// The interpreter set-up of the switch and loop node types.
#include "nodes/programming/switch_script.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/runstate.h"
#include "runtime/variables.h"

namespace kv::nodes::programming {
namespace {

using nlohmann::json;

// Builds the interpreter in a fixed order: creation with the stop check, then the payload text,
// then the two variable readers. Each reader owns a copy of its scope name, because scripts call
// it after NewBranchHeap has returned.
lib::js::Native VariableReader(std::string scope) {
  return [scope = std::move(scope)](const std::vector<json>& args) -> Result<std::optional<json>> {
    if (args.empty() || !args[0].is_string()) return std::optional<json>();
    auto var = runtime::GetVariable(scope, args[0].get_ref<const std::string&>());
    if (!var) return std::optional<json>();
    return std::optional<json>(var->GetValue());
  };
}

}  // namespace

runtime::Outcome<lib::js::Heap> NewBranchHeap(std::string_view payload, std::string_view scope,
                                              std::string_view code) {
  auto heap = lib::js::Heap::Create(runtime::StopCheck());
  if (!heap) return runtime::Failed(std::string(code), heap.error().text);
  // A later step runs only while the earlier ones succeeded, so step ends up holding the first
  // error.
  Result<> step = heap->SetString("payload", payload);
  if (step) step = heap->Define("getGlobal", VariableReader("Global"));
  // The flow's id becomes part of the scope name: id "sub1" makes getFlow read from "Flow.sub1".
  if (step) step = heap->Define("getFlow", VariableReader("Flow." + std::string(scope)));
  if (!step) return runtime::Failed(std::string(code), step.error().text);
  return std::move(*heap);
}

}  // namespace kv::nodes::programming
