// The "function" node type: runs the flow author's ECMAScript 5 function on each message, with the node's
// own local variables and the global and flow variables at hand, and sends what it returns.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/decode.h"
#include "lib/js/heap.h"
#include "nodes/programming/function_watchdog.h"
#include "runtime/node.h"
#include "runtime/variables.h"
#include "runtime/worker.h"

namespace kv::nodes::programming {

// One local variable as the designer lists it. Type texts: "String", "Integer", "Double", "Boolean",
// "Array"; any other text is accepted and gives a variable without value that refuses every write.
struct LocalVariable {
  std::string Name;
  std::string VariableType;
};
KV_JSON_RECORD(LocalVariable, KV_FIELD(Name), KV_FIELD(VariableType))

// The configuration. Scope is the record's own field (the embedded one stays empty): the id of the subflow
// holding the node, empty at top level.
struct FunctionConfig {
  runtime::CommonProperties Common;
  std::string Scope;
  std::string OptFunction;      // the function body
  std::int64_t Outputs = 0;     // ports the designer drew
  std::int64_t OptOutputs = 0;  // ports the node fills
  std::vector<LocalVariable> OptVariables;
  std::int64_t OptTimeout = 0;  // seconds
};
KV_JSON_RECORD(FunctionConfig, KV_EMBED(Common), KV_FIELD(Scope), KV_NAMED(OptFunction, "func"),
               KV_NAMED(Outputs, "outputs"), KV_NAMED(OptOutputs, "optOutputs"),
               KV_NAMED(OptVariables, "variables"), KV_FIELD(OptTimeout))

inline constexpr std::string_view kFunctionCreateCode = "Core.Programming.Function.ErrOnCreate";
inline constexpr std::string_view kFunctionParseCode = "Core.Programming.Function.OnMessage";
inline constexpr std::string_view kFunctionScriptCode = "Core.Programming.Function.ErrJSScriptError";
inline constexpr std::string_view kFunctionTimeoutCode = "Core.Programming.Function.ErrTimeout";

// One node keeps one interpreter for its life, so names the script defines for itself stay from message
// to message; runs are serialised. Each run may take OptTimeout seconds and ends, without an error, soon
// after the flow stops.
//
// A message that is not a JSON object fails with kFunctionParseCode "Message parse error", even with
// ContinueOnError. With no port to fill the input passes on; otherwise the result is a list of exactly
// OptOutputs entries (entry i for port i), filled from the script's answer: a returned array gives one
// entry per element (falsy elements and elements past the last port send nothing), any other value one
// entry on port 0; undefined, functions and anything else JSON cannot write send nothing anywhere. The
// interpreter and the locals go with the node.
class FunctionNode : public runtime::Worker<FunctionNode, FunctionConfig> {
 public:
  static runtime::NodeCodes Codes();
  // Normalises the configuration (negative port counts -> 0; Outputs above 0 replaces OptOutputs; a time-out
  // of 0 -> 30 s, a negative one expires at once) and builds the interpreter and the local variables (a later
  // entry of a name replaces an earlier one). Fails only when the interpreter cannot be built. The node is
  // addressed in the scope its record names (Scope).
  static runtime::Outcome<std::shared_ptr<FunctionNode>> Create(FunctionConfig config);

  FunctionNode(const FunctionNode&) = delete;
  FunctionNode& operator=(const FunctionNode&) = delete;

  const FunctionConfig& config() const { return config_; }
  // The local variable of that name, or nullptr.
  std::shared_ptr<runtime::Variable> Local(std::string_view name) const;
  // The bytes the node's interpreter holds between runs (lib::js::Heap::BytesInUse).
  std::size_t InterpreterBytes();

 protected:
  // Checks nothing: Work reads the message into the interpreter, which tells whether it is a JSON object.
  std::optional<nlohmann::json> Decode(std::string_view raw) override;
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;

 private:
  explicit FunctionNode(FunctionConfig config) : Worker(std::move(config)) {}
  Result<> Build();
  // Runs the script on the message SetJsonText has given the interpreter.
  runtime::Outcome<runtime::Output> RunScript();

  std::string script_;  // the fixed template around the body
  bool kept_ = false;   // the interpreter keeps the body's function and calls it without the template
  std::chrono::milliseconds timeout_{0};
  std::map<std::string, std::shared_ptr<runtime::Variable>, std::less<>> locals_;
  std::mutex vm_mutex_;                  // guards vm_, run_ and the run
  std::shared_ptr<InterruptQueue> run_;  // the current run's queue, read by the interpreter's stop check
  std::vector<std::string> out_;         // the texts of the last run's `out`, kept for their buffers
  std::unique_ptr<lib::js::Heap> vm_;    // last: its functions use the members above until it is gone
};

}  // namespace kv::nodes::programming
