// The loop node's behaviour.
#include "nodes/programming/loop.h"

#include <utility>

#include "nodes/programming/switch_script.h"

namespace kv::nodes::programming {
namespace {

using nlohmann::json;

// Advances a loop by one step for each incoming message. Work reads the message's text id, takes
// the mutex and picks the start or the next script by whether context_ already holds that id.
// RunStep builds the script from the two configured references, runs it in a new heap and reads
// back a pair of texts, and Work puts the non-empty ones on ports 0 and 1. The step count lives in
// context_, not in the message, so a loop advances only when a message with the same id returns.
constexpr char kCode[] = "Core.Programming.ForEach";
constexpr char kForEachEval[] = "Programming.ForEach.Eval";
constexpr char kForEachEvalValue[] = "Programming.ForEach.Eval.Value";

// The step scripts after kBranchPrelude; $IN is the input expression and $OUT the item's target.
// Start: a list with items gives its first one; anything else is done at once, with the incoming text.
constexpr std::string_view kStart =
    "input = $IN;\n"
    "if (Array.isArray(input) && input.length > 0) {\n"
    "  $OUT = input[0];\n"
    "  payload = JSON.stringify(msg);\n"
    "  out = [payload, ''];\n"
    "} else {\n"
    "  out = ['', payload];\n"
    "}\n";
// Next: the item at idx while there is one (a text goes character by character; an input without a
// length is done; an undefined input throws).
constexpr std::string_view kNext =
    "input = $IN;\n"
    "if (idx < input.length) {\n"
    "  $OUT = input[idx];\n"
    "  payload = JSON.stringify(msg);\n"
    "  out = [payload, ''];\n"
    "} else {\n"
    "  payload = JSON.stringify(msg);\n"
    "  out = ['', payload];\n"
    "}\n";

// The prelude and the step script with the fragments inserted as they are.
std::string StepScript(std::string_view step, const std::string& input, const std::string& output) {
  // Copies the text up to each '$', then swaps the mark for its fragment: with output "msg.item",
  // "$OUT = input[idx]" becomes "msg.item = input[idx]". Inserted fragments are not scanned again,
  // so a '$' inside one stays. A '$' not followed by "IN" is taken as $OUT, so the step scripts
  // may use '$' for these two marks only.
  std::string out(kBranchPrelude);
  while (!step.empty()) {
    auto at = step.find('$');
    out.append(step.substr(0, at));
    // With no mark left, the append above has already taken the whole rest.
    if (at == std::string_view::npos) break;
    step.remove_prefix(at);
    bool in = step.starts_with("$IN");
    out += in ? input : output;
    step.remove_prefix(in ? 3 : 4);
  }
  return out;
}

// InputCode applies this to variables only, so "_" is refused for Flow and Global but still works
// as a message member, giving msg._.
bool Named(const std::optional<runtime::Var>& v) { return v && !v->Name.empty() && v->Name != "_"; }

}  // namespace

// The references are copied from the base's config_, because the parameter has already been moved
// from at this point.
ForEachNode::ForEachNode(ForEachConfig config)
    : Worker(std::move(config)), input_(config_.OptInput), output_(config_.OptOutput) {}

runtime::NodeCodes ForEachNode::Codes() {
  auto codes = runtime::NodeCodes::Of("Core.Programming.ForEach");
  codes.pipeline.parse_code = "Core.Programming.ForEach.OnMessage";
  codes.pipeline.encode_code = kForEachEvalValue;
  return codes;
}

runtime::Outcome<std::string> ForEachNode::InputCode() const {
  if (input_ && input_->Scope == "Message" && !input_->Name.empty()) return "msg." + input_->Name;
  if (Named(input_) && input_->Scope == "Flow") return "flow.get(\"" + input_->Name + "\")";
  if (Named(input_) && input_->Scope == "Global") return "global.get(\"" + input_->Name + "\")";
  return runtime::Failed(kCode, "Loop through object can not be empty");
}

runtime::Outcome<std::string> ForEachNode::OutputCode() const {
  if (output_ && output_->Scope == "Message" && !output_->Name.empty()) return "msg." + output_->Name;
  return runtime::Failed(kCode, "Current item object can not be empty");
}

runtime::Outcome<ForEachNode::Texts> ForEachNode::RunStep(bool start, std::string_view msgId,
                                                          std::string_view payload, std::int64_t idx) {
  // The input is resolved first, so when both references are unusable the error is the one about
  // the loop object.
  auto in = InputCode();
  if (!in) return std::unexpected(std::move(in).error());
  auto target = OutputCode();
  if (!target) return std::unexpected(std::move(target).error());
  auto heap = NewBranchHeap(payload, common().Scope, kForEachEval);
  if (!heap) return std::unexpected(std::move(heap).error());
  Result<> run = heap->SetString("__msgId", msgId);
  // idx stays undefined in a start step, which lets an input expression tell the two kinds of step
  // apart.
  if (run && !start) run = heap->Set("idx", json(idx));
  if (run) run = heap->Run(StepScript(start ? kStart : kNext, *in, *target));
  if (!run) return runtime::Failed(kForEachEval, run.error().text);
  auto out = heap->Get("out");
  if (!out) return runtime::Failed(kForEachEvalValue, out.error().text);
  // JSON.stringify gives undefined for a message the input expression replaced by undefined.
  if (!out->is_array() || out->size() != 2 || !(*out)[0].is_string() || !(*out)[1].is_string()) {
    return runtime::Failed(kForEachEvalValue, "The message is no longer a JSON value");
  }
  return Texts{(*out)[0].get<std::string>(), (*out)[1].get<std::string>()};
}

runtime::Outcome<ForEachNode::Texts> ForEachNode::loopStart(std::string_view msgId,
                                                            std::string_view payload) {
  return RunStep(true, msgId, payload, 0);
}

runtime::Outcome<ForEachNode::Texts> ForEachNode::loopNext(std::string_view msgId, std::string_view payload) {
  auto it = context_.find(msgId);
  return RunStep(false, msgId, payload, it == context_.end() ? 0 : it->second.current);
}

std::size_t ForEachNode::Running() {
  // Shares the mutex with Work, so a call waits until a step in progress has ended.
  std::lock_guard lock(mutex_);
  return context_.size();
}

runtime::Outcome<runtime::Reply> ForEachNode::Work(const runtime::Context&, std::string_view raw, json& msg) {
  auto id = msg.find("id");
  // Checked before any state is made, so a message refused here leaves no entry behind.
  if (id == msg.end() || !id->is_string()) return runtime::Faulted("loop message has no text id");
  const std::string& msgId = id->get_ref<const std::string&>();

  // Held while the script runs: steps of this node go one at a time, even for different ids, and
  // two messages with one id cannot take the same index.
  std::lock_guard lock(mutex_);
  auto state = context_.find(msgId);
  runtime::Outcome<Texts> step;
  if (state != context_.end()) {
    step = loopNext(msgId, raw);
  } else {
    // Entered before the step runs, so after a failed start the id counts as known and its next
    // message gets the next script at index 0, not the start script.
    state = context_.emplace(msgId, ForEachContext{}).first;
    step = loopStart(msgId, raw);
  }
  if (!step) return std::unexpected(std::move(step).error());
  // For [10,20] the start sends 10 and current becomes 1, the second pass sends 20 and it becomes
  // 2, and the third finds 2 < 2 false, so next is empty and the entry goes.
  if (step->next.empty()) {
    context_.erase(state);
  } else {
    state->second.current += 1;
  }
  runtime::Output::List ports(2);
  if (!step->next.empty()) ports[0] = std::move(step->next);
  if (!step->done.empty()) ports[1] = std::move(step->done);
  return runtime::Reply::Send(runtime::Output::Many(std::move(ports)));
}

}  // namespace kv::nodes::programming
