// Value references: reads, writes and expression evaluation.
#include "runtime/value.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include "json/number.h"
#include "json/path.h"
#include "lib/js/heap.h"
#include "runtime/runstate.h"
#include "runtime/variables.h"

namespace kv::runtime {
namespace {

using nlohmann::json;

constexpr char kErrMsgObject[] = "Core.ErrMsgObject";
constexpr char kErrVariable[] = "Core.ErrVariable";
constexpr char kErrJSEval[] = "Core.ErrJSEval";
constexpr char kErrValue[] = "Core.ErrValue";
constexpr char kJSEvalFailed[] = "JS Eval";
constexpr char kEmptyMessageObject[] = "Empty message object";

// The program every evaluation runs around the expression.
constexpr std::string_view kProgram =
    "global = {get: getGlobal}; delete getGlobal;\n"
    "flow = {get: getFlow}; delete getFlow;\n"
    "msg = JSON.parse(payload);\n"
    "out = eval(expr);\n";

// Returns a bare std::unexpected instead of an Outcome, so callers with different value types can
// return it directly.
std::unexpected<Error> NoVariable(const Var& v) {
  return Failed(kErrVariable, "Variable (" + v.Name + ") does not exist");
}

// Matching is case-sensitive and needs the dot: "JS" and "JS.4a" are expressions, while "js" or
// "JSX" fall through to the variable lookup.
bool IsExpression(std::string_view scope) { return scope == "JS" || scope.starts_with("JS."); }

// A decimal whole number: optional sign, digits only, within 64 bits.
std::optional<std::int64_t> ParseWhole(std::string_view s) {
  // std::from_chars takes a leading minus but no plus, so the plus is stripped by hand. The check
  // after it refuses a lone "+" and a double sign such as "+-5", which would otherwise parse as
  // -5.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (s.empty() || s.front() == '-') return std::nullopt;
  }
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // The end pointer must reach the end of the text, which refuses "4x2" and "1.5" although their
  // first digits parse; 9223372036854775808 fails through ec as out of range.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return n;
}

// d with its fraction dropped, saturated at the 64-bit bounds; NaN gives 0.
std::int64_t Saturated(double d) {
  if (std::isnan(d)) return 0;
  // Casting a double outside the 64-bit range is undefined behaviour, so both bounds are handled
  // before the cast. The upper test uses >= against 2^63 because the largest 64-bit integer has no
  // exact double.
  if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  if (d >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(d);
}

std::int64_t MessageInt(const kv::json::Value& m) {
  switch (m.kind) {
    case kv::json::Kind::True:
      return 1;
    case kv::json::Kind::Number:
      // The written digits are tried before the double, since a double would round
      // 9007199254740993 to 9007199254740992. Text that is no 64-bit whole number goes through the
      // double: -7.9 gives -7, and 12345678901234567890 gives the upper bound.
      if (auto n = ParseWhole(m.raw)) return *n;
      return Saturated(m.Num());
    case kv::json::Kind::String:
      // Same order as for numbers: "+12" is read exactly as 12, while "3.99" takes the double
      // route and gives 3.
      if (auto n = ParseWhole(m.Str())) return *n;
      return Saturated(m.Num());
    default:
      return 0;
  }
}

json MessageAny(const kv::json::Value& m) {
  switch (m.kind) {
    case kv::json::Kind::Null:
      return nullptr;
    case kv::json::Kind::True:
      return true;
    case kv::json::Kind::False:
      return false;
    case kv::json::Kind::Number:
      if (kv::json::KeepsText(m.raw)) return kv::json::NumberText(m.raw);
      return m.Num();
    case kv::json::Kind::String:
      return m.Str();
    default:
      return LoadedValue(m.Parse());
  }
}

// Finds the message value a "Message" reference names.
Outcome<kv::json::Value> MessageValue(std::string_view inMsg, const Var& v) {
  // Tested before the path lookup, so an empty name gets its own text instead of "does not exist".
  if (v.Name.empty()) return Failed(kErrMsgObject, kEmptyMessageObject);
  auto m = kv::json::Get(inMsg, v.Name);
  if (!m) return Failed(kErrMsgObject, "Message object (msg." + v.Name + ") does not exist");
  return std::move(*m);
}

std::shared_ptr<Variable> FindVariable(const Var& v) { return GetVariable(v.Scope, v.Name); }

template <class T>
Outcome<T> FromVariable(Result<T> r) {
  // Variables report plain texts; this adds the code that the readers' callers expect and passes a
  // success through.
  if (!r) return Failed(kErrVariable, r.error().text);
  return std::move(*r);
}

// Writes: a "Message" reference sets a top-level member, every other scope a variable.
template <class ToVariable>
Outcome<> Write(json& msg, const std::optional<Var>& v, json value, ToVariable&& to_variable) {
  if (!v) return Failed(kErrMsgObject, kEmptyMessageObject);
  if (v->Scope == "Message") {
    if (v->Name.empty()) return Failed(kErrMsgObject, kEmptyMessageObject);
    if (msg.is_null()) msg = json::object();
    // Indexing an array or a scalar with a text key makes the json library throw, so any other
    // kind of message is refused and left as it was.
    if (!msg.is_object()) return Failed(kErrMsgObject, kEmptyMessageObject);
    // The name is used as one key, not as a path: "a.b" creates a member called "a.b". An existing
    // member is replaced.
    msg[v->Name] = std::move(value);
    return {};
  }
  // "Custom" and "JS" have no branch of their own here; they go to the lookup like an unknown
  // scope and end as a missing variable.
  auto var = FindVariable(*v);
  if (!var) return NoVariable(*v);
  if (auto r = to_variable(*var); !r) return Failed(kErrVariable, r.error().text);
  return {};
}

// A native that reads a variable's value by name; undefined when there is none or the name is no text.
lib::js::Native VariableReader(std::string scope) {
  // The closure owns its scope text because it outlives this call. The lookup happens inside it,
  // so a script sees the variable's value at the time of the call, not at the start of the
  // evaluation.
  return [scope = std::move(scope)](const std::vector<json>& args) -> Result<std::optional<json>> {
    if (args.empty() || !args[0].is_string()) return std::optional<json>();
    auto var = GetVariable(scope, args[0].get_ref<const std::string&>());
    if (!var) return std::optional<json>();
    return std::optional<json>(var->GetValue());
  };
}

}  // namespace

Outcome<json> JSEval(std::string_view inMsg, const Var& v) {
  auto heap = lib::js::Heap::Create(StopCheck());
  if (!heap) return Failed(kJSEvalFailed, heap.error().text);

  std::string flow_scope = "Flow";
  // The last dot and what follows are appended: "JS.4a" gives "Flow.4a", "JS." gives "Flow.", and
  // plain "JS" keeps "Flow".
  if (auto dot = v.Scope.rfind('.'); dot != std::string::npos) flow_scope += v.Scope.substr(dot);

  // Each step runs only if the ones before it succeeded, so step ends up holding the first
  // failure. The four globals must be in place before kProgram runs, because it reads all of them.
  Result<> step = heap->SetString("payload", inMsg);
  if (step) step = heap->SetString("expr", v.Name);
  if (step) step = heap->Define("getGlobal", VariableReader("Global"));
  if (step) step = heap->Define("getFlow", VariableReader(std::move(flow_scope)));
  // The message is parsed before the expression is evaluated, so a message that is not JSON fails
  // even the expression "1". As eval yields the last statement's value, "var y = 2; y * msg.x"
  // works as an expression.
  if (step) step = heap->Run(kProgram);
  if (!step) return Failed(kJSEvalFailed, step.error().text);
  auto out = heap->Get("out");
  if (!out) return Failed(kJSEvalFailed, out.error().text);
  return std::move(*out);
}

Outcome<std::string> GetStringValue(std::string_view inMsg, const std::optional<Var>& v) {
  if (!v) return Failed(kErrMsgObject, kEmptyMessageObject);
  if (IsExpression(v->Scope)) {
    auto out = JSEval(inMsg, *v);
    if (!out) return std::unexpected(std::move(out.error()));
    // No conversion takes place: "7 / 2" is an error here although GetIntValue accepts it.
    if (!out->is_string()) return Failed(kErrJSEval, "Not a string");
    return out->get<std::string>();
  }
  if (v->Scope == "Custom") return v->Name;
  if (v->Scope == "Message") {
    auto m = MessageValue(inMsg, *v);
    if (!m) return std::unexpected(std::move(m.error()));
    return m->Str();
  }
  auto var = FindVariable(*v);
  if (!var) return NoVariable(*v);
  return FromVariable(var->GetStringValue());
}

Outcome<std::int64_t> GetIntValue(std::string_view inMsg, const std::optional<Var>& v) {
  if (!v) return Failed(kErrMsgObject, kEmptyMessageObject);
  if (IsExpression(v->Scope)) {
    auto out = JSEval(inMsg, *v);
    if (!out) return std::unexpected(std::move(out.error()));
    if (!out->is_number()) return Failed(kErrJSEval, "Not a number");
    if (!out->is_number_float()) return out->get<std::int64_t>();
    double d = out->get<double>();
    // NaN, the infinities and values beyond 64 bits have no whole number to give.
    if (!std::isfinite(d) || std::trunc(d) < -9223372036854775808.0 || std::trunc(d) >= 9223372036854775808.0)
      return Failed(kErrJSEval, "Not a number");
    // The cast drops the fraction towards zero, so -3.5 gives -3.
    return static_cast<std::int64_t>(d);
  }
  if (v->Scope == "Custom") {
    // ParseWhole refuses an empty text, so the empty literal has to become 0 before it is called.
    if (v->Name.empty()) return 0;
    auto n = ParseWhole(v->Name);
    if (!n) return Failed(kErrValue, "Not a number");
    return *n;
  }
  if (v->Scope == "Message") {
    auto m = MessageValue(inMsg, *v);
    if (!m) return std::unexpected(std::move(m.error()));
    return MessageInt(*m);
  }
  auto var = FindVariable(*v);
  if (!var) return NoVariable(*v);
  return FromVariable(var->GetIntValue());
}

Outcome<json> GetInterfaceValue(std::string_view inMsg, const std::optional<Var>& v) {
  if (!v) return Failed(kErrMsgObject, kEmptyMessageObject);
  if (IsExpression(v->Scope)) return JSEval(inMsg, *v);
  if (v->Scope == "Custom") return json(v->Name);
  if (v->Scope == "Message") {
    auto m = MessageValue(inMsg, *v);
    if (!m) return std::unexpected(std::move(m.error()));
    return MessageAny(*m);
  }
  auto var = FindVariable(*v);
  if (!var) return NoVariable(*v);
  return var->GetValue();
}

std::shared_ptr<const std::string> GetInterfaceValueText(const std::optional<Var>& v) {
  if (!v || IsExpression(v->Scope) || v->Scope == "Custom" || v->Scope == "Message") return nullptr;
  auto var = FindVariable(*v);
  if (!var) return nullptr;
  return var->ValueText();
}

Outcome<> SetStringValue(json& msg, const std::optional<Var>& v, std::string value) {
  // The value is needed in two forms, a json for the message and a string for the variable, and
  // Write uses at most one. The json copy is made first because the lambda moves the string away.
  json as_json = value;
  return Write(msg, v, std::move(as_json),
               [&](Variable& var) { return var.SetStringValue(std::move(value)); });
}

Outcome<> SetIntValue(json& msg, const std::optional<Var>& v, std::int64_t value) {
  return Write(msg, v, json(value), [&](Variable& var) { return var.SetIntValue(value); });
}

Outcome<> SetInterfaceValue(json& msg, const std::optional<Var>& v, json value) {
  // Variables are handled here, so Write below sees only a missing reference or the "Message"
  // scope and its do-nothing callback is never reached.
  if (v && v->Scope != "Message") {
    auto var = FindVariable(*v);
    if (!var) return NoVariable(*v);
    if (auto r = var->SetValue(value); !r) return Failed(kErrVariable, r.error().text);
    return {};
  }
  return Write(msg, v, std::move(value), [](Variable&) { return Result<>{}; });
}

}  // namespace kv::runtime
