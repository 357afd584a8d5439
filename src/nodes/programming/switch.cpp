// The switch node's behaviour.
#include "nodes/programming/switch.h"

#include <utility>

#include "nodes/programming/switch_script.h"

namespace kv::nodes::programming {
namespace {

using nlohmann::json;

// Evaluates a list of script conditions on one message and sends the message to the port of each
// condition that gave true. Work runs them in order in one heap, then reads back out, the results
// by position, and payload, the message text made after the last condition. Result j decides port
// j, so a message can leave on several ports or on none. A change that one condition makes to msg
// is seen by the later ones and goes out on the chosen ports.
constexpr char kSwitchEval[] = "Programming.Switch.Eval";
constexpr char kSwitchEvalValue[] = "Programming.Switch.Eval.Value";

// Runs after kBranchPrelude. The loop lives in a function so that a condition cannot reach its counters;
// the indirect eval runs each condition in the global scope.
constexpr std::string_view kConditions =
    "(function () {\n"
    "  var run = eval, list = conditions, res = [];\n"
    "  for (var i = 0; i < list.length; i++) res.push(list[i] !== '' ? run(list[i]) : false);\n"
    "  out = res;\n"
    "})();\n"
    "payload = JSON.stringify(msg);\n";

// Work calls this after ruling out booleans, which have no branch here and would fall through to
// "an object".
const char* KindName(const json& v) {
  if (v.is_null()) return "undefined or null";
  if (v.is_number()) return "a number";
  if (v.is_string()) return "a text";
  if (v.is_array()) return "an array";
  return "an object";
}

}  // namespace

SwitchNode::SwitchNode(SwitchConfig config) : Worker(std::move(config)), conditions_(config_.OptConditions) {}

runtime::NodeCodes SwitchNode::Codes() {
  auto codes = runtime::NodeCodes::Of("Core.Programming.Switch");
  codes.pipeline.parse_code = "Core.Programming.Switch.OnMessage";
  codes.pipeline.encode_code = kSwitchEvalValue;
  return codes;
}

runtime::Outcome<runtime::Reply> SwitchNode::Work(const runtime::Context&, std::string_view raw, json&) {
  if (conditions_.empty())
    return runtime::Failed("Core.Programming.Switch.NoCondition", "No switch condition exists");
  // The whole list is checked before a heap is made, so one empty entry fails the message even if
  // an earlier condition would match. Positions count from 1 in the text: ["a", ""] gives "The 2.
  // condition is empty".
  for (std::size_t k = 0; k < conditions_.size(); ++k) {
    if (conditions_[k].empty()) {
      return runtime::Failed("Core.Programming.Switch.EmptyCondition",
                             "The " + std::to_string(k + 1) + ". condition is empty");
    }
  }
  auto heap = NewBranchHeap(raw, common().Scope, kSwitchEval);
  if (!heap) return std::unexpected(std::move(heap).error());
  // The conditions go in as data and are evaluated one by one, so their quotes need no escaping.
  // One that throws still fails the whole run, as nothing in the script catches it.
  Result<> run = heap->Set("conditions", json(conditions_));
  if (run) run = heap->Run(std::string(kBranchPrelude) + std::string(kConditions));
  if (!run) return runtime::Failed(kSwitchEval, run.error().text);
  auto out = heap->Get("out");
  if (!out) return runtime::Failed(kSwitchEvalValue, out.error().text);
  auto payload = heap->Get("payload");
  if (!payload) return runtime::Failed(kSwitchEvalValue, payload.error().text);
  // JSON.stringify gives undefined when a condition replaced msg by undefined or a function.
  if (!payload->is_string())
    return runtime::Failed(kSwitchEvalValue, "The message is no longer a JSON value");
  if (!out->is_array()) return runtime::Faulted("switch conditions gave no list of results");

  runtime::Output::List ports(conditions_.size());
  for (std::size_t j = 0; j < out->size() && j < ports.size(); ++j) {
    const json& held = (*out)[j];
    // Truthy values do not count: a 1 from the second condition gives "switch condition 2 gave a
    // number, not a boolean". The fault drops the whole reply, including ports already filled.
    if (!held.is_boolean()) {
      return runtime::Faulted("switch condition " + std::to_string(j + 1) + " gave " + KindName(held) +
                              ", not a boolean");
    }
    if (held.get<bool>()) ports[j] = payload->get_ref<const std::string&>();
  }
  return runtime::Reply::Send(runtime::Output::Many(std::move(ports)));
}

}  // namespace kv::nodes::programming
