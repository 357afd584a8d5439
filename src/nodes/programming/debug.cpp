// The debug node's behaviour: choose the shown data, report it, print it, pass it on.
#include "nodes/programming/debug.h"

#include "json/path.h"
#include "json/writer.h"
#include "nodes/programming/indent.h"
#include "runtime/events.h"
#include "runtime/log.h"
#include "runtime/variables.h"

namespace kv::nodes::programming {

namespace {

constexpr std::string_view kCode = "Core.Programming.Debug.OnMessage";

nlohmann::json Pair(std::string_view id, const std::string& key, nlohmann::json value) {
  nlohmann::json out = nlohmann::json::object();
  out["id"] = std::string(id);
  out[key] = std::move(value);
  return out;
}

}  // namespace

runtime::Outcome<nlohmann::json> DebugNode::Shown(std::string_view raw, std::string_view id,
                                                  nlohmann::json decoded) const {
  if (!config_.OptDebugData) return decoded;
  const runtime::Var& v = *config_.OptDebugData;
  if (v.Scope == "Message") {
    if (v.Name.empty()) return decoded;
    auto value = json::Get(raw, v.Name);
    if (!value || value->kind == json::Kind::Null) {
      return runtime::Failed(std::string(kCode), "{msg." + v.Name + "} does not exist in the message");
    }
    // Numbers as the node reads every message: 64-bit floats.
    return Pair(id, v.Name, runtime::LoadedValue(value->Parse()));
  }
  // "Flow.<id>" is what a reference inside a subflow carries once the subflow is merged; it names that
  // subflow's table directly. A plain "Flow" means the table of the node's own scope.
  const bool global = v.Scope == "Global";
  const bool flow = v.Scope == "Flow" || v.Scope.starts_with("Flow.");
  if (!global && !flow) return decoded;
  if (v.Name == "_") {
    return runtime::Failed(std::string(kCode), "Variable is not selected. You have to select a variable");
  }
  std::string scope = global ? "Global" : v.Scope == "Flow" ? "Flow." + config_.Common.Scope : v.Scope;
  auto var = runtime::GetVariable(scope, v.Name);
  if (!var) return runtime::Failed("Core.ErrVariable", "Variable (" + v.Name + ") does not exist");
  return Pair(id, v.Name, var->GetValue());
}

runtime::NodeCodes DebugNode::Codes() {
  auto codes = runtime::NodeCodes::Of("Core.Programming.Debug");
  codes.pipeline.parse_code = std::string(kCode);
  codes.pipeline.wait_before = false;  // an inactive node does not wait
  return codes;
}

runtime::Outcome<runtime::Reply> DebugNode::Work(const runtime::Context&, std::string_view raw,
                                                 nlohmann::json& msg) {
  if (!config_.OptActive) return runtime::Reply::Done(runtime::Output::None());
  std::string id;
  if (auto v = json::Get(raw, "id")) id = v->Str();
  WaitBefore();
  auto shown = Shown(raw, id, std::move(msg));
  if (!shown) return std::unexpected(std::move(shown).error());
  auto text = json::Write(*shown);
  // A value that has no JSON form (a number that is not finite) is a fault of the data, not of the flow.
  if (!text) return runtime::Failed("Core.ErrInternal", text.error().text);
  (void)runtime::Debug(config_.Common.Guid, id, *text);
  if (config_.OptSysConsole) runtime::PrintPlain(IndentJson(*text, 4) + "\n");
  return runtime::Reply::Send(runtime::Output::One(std::move(*text)));
}

}  // namespace kv::nodes::programming
