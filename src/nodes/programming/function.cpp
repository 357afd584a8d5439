// The function node's behaviour: one interpreter per node, one run per message under the node's lock,
// watched by a run watchdog.
#include "nodes/programming/function.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

#include "nodes/programming/function_script.h"
#include "runtime/runstate.h"

namespace kv::nodes::programming {
namespace {

using nlohmann::json;

constexpr std::int64_t kDefaultTimeoutSeconds = 30;
// Above this many ports the list stops after the last element the script answered: the entries beyond
// it would be empty and send nothing anyway, and a bad configuration must not allocate without bound.
constexpr std::int64_t kMaxListedPorts = 4096;

json StartingValue(std::string_view type) {
  if (type == runtime::kTypeString) return "";
  if (type == runtime::kTypeInteger || type == runtime::kTypeDouble) return 0;
  if (type == runtime::kTypeBoolean) return false;
  if (type == runtime::kTypeArray) return json::array();
  return nullptr;
}

std::optional<std::string> NameArgument(const std::vector<json>& args) {
  if (args.empty() || !args[0].is_string()) return std::nullopt;
  return args[0].get<std::string>();
}

using Lookup = std::function<std::shared_ptr<runtime::Variable>(const std::string& name)>;

// set(name, value): 0 when the variable exists and takes the value, undefined otherwise.
lib::js::Native Setter(Lookup lookup) {
  return [lookup = std::move(lookup)](const std::vector<json>& args) -> Result<std::optional<json>> {
    auto name = NameArgument(args);
    if (!name) return std::nullopt;
    auto v = lookup(*name);
    if (!v) return std::nullopt;
    if (!v->SetValue(args.size() > 1 ? args[1] : json(nullptr))) return std::nullopt;
    return json(0);
  };
}

// get(name): the variable's value, undefined when there is no such variable.
lib::js::Native Getter(Lookup lookup) {
  return [lookup = std::move(lookup)](const std::vector<json>& args) -> Result<std::optional<json>> {
    auto name = NameArgument(args);
    if (!name) return std::nullopt;
    auto v = lookup(*name);
    if (!v) return std::nullopt;
    return v->GetValue();
  };
}

}  // namespace

runtime::NodeCodes FunctionNode::Codes() {
  runtime::NodeCodes codes;
  codes.create = std::string(kFunctionCreateCode);
  codes.pipeline.parse_code = std::string(kFunctionParseCode);
  codes.pipeline.encode_code = "Core.ErrInternal";  // never used: the node sends what the script made
  codes.pipeline.wait_before = false;               // DelayBefore is waited under the interpreter's lock
  return codes;
}

runtime::Outcome<std::shared_ptr<FunctionNode>> FunctionNode::Create(FunctionConfig config) {
  config.Common.Scope = config.Scope;
  if (config.Outputs < 0) config.Outputs = 0;
  if (config.OptOutputs < 0) config.OptOutputs = 0;
  if (config.Outputs > 0) config.OptOutputs = config.Outputs;
  if (config.OptTimeout == 0) config.OptTimeout = kDefaultTimeoutSeconds;
  std::shared_ptr<FunctionNode> node(new FunctionNode(std::move(config)));
  if (auto built = node->Build(); !built) {
    return runtime::Failed(std::string(kFunctionCreateCode), built.error().text);
  }
  return node;
}

Result<> FunctionNode::Build() {
  // Held to a century, so that the conversion to milliseconds cannot overflow.
  constexpr std::int64_t kLongest = std::int64_t{100} * 366 * 24 * 3600;
  timeout_ = std::chrono::seconds(std::min(config_.OptTimeout, kLongest));
  script_ = FunctionRunScript(config_.OptFunction);
  for (const LocalVariable& lv : config_.OptVariables) {
    locals_[lv.Name] =
        std::make_shared<runtime::Variable>(lv.Name, lv.VariableType, StartingValue(lv.VariableType));
  }

  // The stop check runs on the thread that runs the script, under vm_mutex_.
  auto heap = lib::js::Heap::Create([this] { return run_ && run_->Pending() != Interrupt::kNone; });
  if (!heap) return std::unexpected(heap.error());
  vm_ = std::make_unique<lib::js::Heap>(std::move(*heap));

  Lookup local = [this](const std::string& name) { return Local(name); };
  Lookup global = [](const std::string& name) { return runtime::GetVariable("Global", name); };
  Lookup flow = [scope = "Flow." + config_.Scope](const std::string& name) {
    return runtime::GetVariable(scope, name);
  };
  const Lookup* lookups[] = {&local, &global, &flow};
  for (int i = 0; i < 3; ++i) {
    if (auto r = vm_->Define(kHostFunctionNames[2 * i], Setter(*lookups[i])); !r) return r;
    if (auto r = vm_->Define(kHostFunctionNames[2 * i + 1], Getter(*lookups[i])); !r) return r;
  }
  if (auto r = vm_->DefineJsonParse(kJsonParseName); !r) return r;
  if (auto r = vm_->DefineNumberMarks(kNumberMarksName); !r) return r;
  if (auto r = vm_->DefineOutputTexts(kOutputTextsName); !r) return r;
  // A body that is one function body is called by the interpreter's own steps, which do what the template
  // does without running it; it takes the host functions from their global names, before the set-up
  // script moves them.
  lib::js::Heap::KeptSteps steps;
  for (int i = 0; i < 3; ++i) {
    steps.objects.push_back({kHostObjectNames[i], kHostFunctionNames[2 * i], kHostFunctionNames[2 * i + 1]});
  }
  steps.input = "payload";
  steps.parsed = "msg";
  steps.output = "out";
  kept_ = vm_->KeepFunction(FunctionBodySource(config_.OptFunction), steps);
  return vm_->Run(FunctionSetupScript());
}

std::shared_ptr<runtime::Variable> FunctionNode::Local(std::string_view name) const {
  auto it = locals_.find(name);
  if (it == locals_.end()) return nullptr;
  return it->second;
}

std::size_t FunctionNode::InterpreterBytes() {
  std::lock_guard lock(vm_mutex_);
  return vm_->BytesInUse();
}

std::optional<nlohmann::json> FunctionNode::Decode(std::string_view) {
  // Work checks the message, as it reads it into the interpreter.
  return json();
}

runtime::Outcome<runtime::Reply> FunctionNode::Work(const runtime::Context&, std::string_view msg, json&) {
  runtime::Outcome<runtime::Output> result;
  Interrupt interrupted = Interrupt::kNone;
  {
    std::lock_guard lock(vm_mutex_);
    // One pass over the message builds the script's msg and tells whether it is a JSON object: what the
    // heap reads is one to any parser, and what it leaves is checked here. That check comes before the
    // wait, and a message that is not a JSON object fails as one that does not decode (even with
    // ContinueOnError); the script does not run for it.
    auto set = vm_->SetJsonText("payload", msg);
    if (!(set && *set == lib::js::JsonRead::kObject) && !runtime::IsMessageObject(msg)) {
      return Unguarded(std::string(kFunctionParseCode), "Message parse error");
    }
    WaitBefore();
    run_ = std::make_shared<InterruptQueue>();
    result = set ? RunScript() : runtime::Failed(std::string(kFunctionScriptCode), set.error().text);
    // The run has left the interpreter: only a signal the interpreter took counts.
    if (vm_->Stopped()) interrupted = run_->Pending();
    vm_->Resume();
    run_.reset();
  }
  if (interrupted == Interrupt::kTimedOut) {
    result = runtime::Failed(std::string(kFunctionTimeoutCode), "The specified script timed out");
  } else if (interrupted == Interrupt::kStopped) {
    result = runtime::Output::None();
  }
  if (!result) return std::unexpected(std::move(result).error());
  // RunScript waited DelayAfter itself, under the lock, where it filled ports.
  return runtime::Reply::Done(std::move(*result));
}

runtime::Outcome<runtime::Output> FunctionNode::RunScript() {
  auto script_error = [](const Failure& f) {
    return runtime::Failed(std::string(kFunctionScriptCode), f.text);
  };
  Watchdog watchdog(run_, timeout_, [] { return runtime::IsRunning(); });
  if (auto r = kept_ ? vm_->CallKept() : vm_->Run(script_); !r) return script_error(r.error());
  if (config_.OptOutputs == 0) return runtime::Output::None();

  auto texts = vm_->GetTexts("out", out_);
  if (!texts) return script_error(texts.error());
  // Anything but an array of texts fills no port (out_ then holds empty texts only).
  std::size_t ports = static_cast<std::size_t>(config_.OptOutputs);
  if (config_.OptOutputs > kMaxListedPorts) ports = std::min(ports, out_.size());
  runtime::Output::List entries(ports);
  for (std::size_t i = 0; i < out_.size() && i < ports; ++i) {
    if (!out_[i].empty()) entries[i] = std::move(out_[i]);
  }
  runtime::Delay(config_.Common.DelayAfter);
  return runtime::Output::Many(std::move(entries));
}

}  // namespace kv::nodes::programming
