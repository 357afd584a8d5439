// Flow variables and their tables.
#include "runtime/variables.h"

#include <cmath>
#include <map>
#include <shared_mutex>
#include <utility>

#include "json/writer.h"

namespace kv::runtime {
namespace {

using nlohmann::json;

// The whole part of d when it fits a signed 64-bit number.
std::optional<std::int64_t> WholePart(double d) {
  // NaN must be stopped here: it fails both comparisons below, so it would slip through the range
  // test and reach a cast that is undefined for it.
  if (!std::isfinite(d)) return std::nullopt;
  double t = std::trunc(d);
  // The bounds are -2^63 and 2^63, both exact as doubles. INT64_MAX is not, as it rounds up to
  // 2^63, so the upper test is >= and the lower one <: -2^63 itself is accepted, 2^63 refused.
  if (t < -9223372036854775808.0 || t >= 9223372036854775808.0) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

bool IsWhole(const json& v) { return v.is_number_integer() || v.is_number_unsigned(); }

using Table = std::map<std::string, std::shared_ptr<Variable>, std::less<>>;

// The mutex guards the maps and flow_id, not the values inside a Variable, which has a lock of its
// own. Lookups take it shared, changes take it exclusively. The outer key of flow is the flow id,
// the inner one the variable's name; std::less<> allows a search by string_view without building a
// string.
struct Tables {
  std::shared_mutex mutex;
  Table global;
  std::map<std::string, Table, std::less<>> flow;
  std::string flow_id;
};

Tables& State() {
  static Tables t;
  return t;
}

}  // namespace

// The value is not checked against the type: a "String" variable can start out holding a number,
// and the typed read then refuses it. Keep the parentheses around value_, since braces can make
// nlohmann json wrap the value in a one-element list.
Variable::Variable(std::string name, std::string type, json value, std::string scope_id)
    : Name(std::move(name)), Type(std::move(type)), ScopeID(std::move(scope_id)), value_(std::move(value)) {}

json Variable::GetValue() const {
  std::lock_guard lock(mutex_);
  return value_;
}

std::shared_ptr<const std::string> Variable::ValueText() const {
  std::lock_guard lock(mutex_);
  // The text is built on the first request after a change. A refusal by the writer is not
  // remembered, so the next call tries again.
  if (!text_) {
    auto text = kv::json::Write(value_);
    if (!text) return nullptr;
    text_ = std::make_shared<const std::string>(std::move(*text));
  }
  return text_;
}

// The caller must already hold mutex_, which is not recursive; for the same reason the locking
// methods must not call one another. Dropping the text in the same locked step keeps ValueText
// from returning the text of an earlier value. A caller still holding the old text keeps it
// intact, as it is shared.
void Variable::Store(json value) {
  value_ = std::move(value);
  text_.reset();
}

Result<std::string> Variable::GetStringValue() const {
  std::lock_guard lock(mutex_);
  if (Type != kTypeString) return Fail("Variable type is not String");
  if (!value_.is_string()) return Fail("Variable string conversion error");
  return value_.get<std::string>();
}

Result<> Variable::SetStringValue(std::string value) {
  std::lock_guard lock(mutex_);
  if (Type != kTypeString) return Fail("Variable type is not String");
  Store(std::move(value));
  return {};
}

Result<std::int64_t> Variable::GetIntValue() const {
  std::lock_guard lock(mutex_);
  if (Type != kTypeInteger) return Fail("Variable type is not Integer");
  if (value_.is_number_integer()) return value_.get<std::int64_t>();
  if (value_.is_number_unsigned()) {
    auto u = value_.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return Fail("Variable integer conversion error");
    return static_cast<std::int64_t>(u);
  }
  if (value_.is_number_float()) {
    // A variable loaded from the flow file arrives here, as its 3 was turned into 3.0. -2.9 gives
    // -2, while 1e300 has no 64-bit whole part and falls to the refusal below.
    if (auto w = WholePart(value_.get<double>())) return *w;
  }
  return Fail("Variable integer conversion error");
}

Result<> Variable::SetIntValue(std::int64_t value) {
  std::lock_guard lock(mutex_);
  if (Type != kTypeInteger) return Fail("Variable type is not Integer");
  Store(value);
  return {};
}

Result<double> Variable::GetFloatValue() const {
  std::lock_guard lock(mutex_);
  if (Type != kTypeDouble) return Fail("Variable type is not Double");
  // A whole-number kind is refused even where its value would fit. Loaded variables pass because
  // LoadedValue has already made 3 into 3.0.
  if (!value_.is_number_float()) return Fail("Variable double conversion error");
  return value_.get<double>();
}

Result<> Variable::SetFloatValue(double value) {
  std::lock_guard lock(mutex_);
  if (Type != kTypeDouble) return Fail("Variable type is not Double");
  Store(value);
  return {};
}

Result<bool> Variable::GetBoolValue() const {
  std::lock_guard lock(mutex_);
  if (Type != kTypeBoolean) return Fail("Variable type is not Boolean");
  if (!value_.is_boolean()) return Fail("Variable Boolean conversion error");
  return value_.get<bool>();
}

Result<> Variable::SetBoolValue(bool value) {
  std::lock_guard lock(mutex_);
  if (Type != kTypeBoolean) return Fail("Variable type is not Boolean");
  Store(value);
  return {};
}

Result<json> Variable::GetArrayValue() const {
  std::lock_guard lock(mutex_);
  if (Type != kTypeArray) return Fail("Variable type is not Array");
  if (!value_.is_array()) return Fail("Variable Array conversion error");
  return value_;
}

Result<> Variable::SetArrayValue(json list) {
  std::lock_guard lock(mutex_);
  if (Type != kTypeArray) return Fail("Variable type is not Array");
  if (!list.is_array()) return Fail("Value should be a Array");
  Store(std::move(list));
  return {};
}

// The branch is picked by the kind of the value and then tests the type, so a refusal names the
// kind that was offered: a text going into "Integer" gives "Value should be a String".
Result<> Variable::SetValue(const json& value) {
  std::lock_guard lock(mutex_);
  if (value.is_string()) {
    if (Type != kTypeString) return Fail("Value should be a String");
    Store(value);
    return {};
  }
  if (IsWhole(value)) {
    if (Type != kTypeInteger) return Fail("Value should be an Integer");
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
      return Fail("Value should be an Integer");
    // An unsigned 7 is stored as a signed 7, so the stored kind does not depend on how the
    // caller's number was built. The range test above has to come first, or a large unsigned
    // number would turn negative in the cast.
    Store(value.is_number_unsigned() ? json(static_cast<std::int64_t>(value.get<std::uint64_t>())) : value);
    return {};
  }
  if (value.is_number_float()) {
    if (Type == kTypeDouble) {
      Store(value);
      return {};
    }
    if (Type != kTypeInteger) return Fail("Value should be a Double");
    auto whole = WholePart(value.get<double>());
    if (!whole) return Fail("Value should be an Integer");
    Store(*whole);
    return {};
  }
  // Every list is stored in an "Array" variable, whatever its elements (an interpreter's uniform array of
  // numbers, texts or booleans included), and refused by the other types.
  if (value.is_array()) {
    if (Type != kTypeArray) return Fail("Value should be a Array");
    Store(value);
    return {};
  }
  if (value.is_boolean()) {
    if (Type != kTypeBoolean) return Fail("Value should be a Bool");
    Store(value);
    return {};
  }
  return Fail("Unsupported value type");
}

// Recurses through lists and objects; iterating an object yields its values, so the keys stay as
// they are. Whole numbers beyond 2^53 can lose their last digits: 9007199254740993 becomes
// 9007199254740992.0.
json LoadedValue(json value) {
  if (value.is_number_integer() || value.is_number_unsigned()) return value.get<double>();
  if (value.is_array() || value.is_object()) {
    for (auto& e : value) e = LoadedValue(std::move(e));
  }
  return value;
}

std::shared_ptr<Variable> GetVariable(std::string_view scope, std::string_view name) {
  Tables& t = State();
  std::shared_lock lock(t.mutex);
  if (scope == "Global") {
    auto it = t.global.find(name);
    return it == t.global.end() ? nullptr : it->second;
  }
  std::string_view base = scope;
  std::string_view id;
  if (auto dot = scope.rfind('.'); dot != std::string_view::npos) {
    base = scope.substr(0, dot);
    id = scope.substr(dot + 1);
  }
  if (base != "Flow") return nullptr;
  // flow_id is read under the same lock as the table search, so SetFlowID cannot change it between
  // the two steps.
  if (id.empty()) id = t.flow_id;
  auto table = t.flow.find(id);
  if (table == t.flow.end()) return nullptr;
  auto it = table->second.find(name);
  return it == table->second.end() ? nullptr : it->second;
}

// The main flow's id is left as it was, so a caller that wants it cleared must also call
// SetFlowID.
void ResetVariables() {
  Tables& t = State();
  Table global;
  std::map<std::string, Table, std::less<>> flow;
  {
    std::unique_lock lock(t.mutex);
    t.global.swap(global);
    t.flow.swap(flow);
  }
  // The old tables are released here, outside the lock.
}

void AddGlobalVariable(std::string name, std::string type, json value) {
  // The variable is built before the lock is taken, so converting a large value does not hold up
  // lookups. name is copied here because it is moved into the key below.
  auto v = std::make_shared<Variable>(name, std::move(type), LoadedValue(std::move(value)));
  Tables& t = State();
  std::unique_lock lock(t.mutex);
  t.global.insert_or_assign(std::move(name), std::move(v));
}

void AddFlowVariable(std::string flowId, std::string name, std::string type, json value) {
  auto v = std::make_shared<Variable>(name, std::move(type), LoadedValue(std::move(value)));
  Tables& t = State();
  std::unique_lock lock(t.mutex);
  // Replacing puts in a new Variable object. Whoever looked the old one up earlier goes on reading
  // and writing that one, and the table no longer sees those writes.
  t.flow[std::move(flowId)].insert_or_assign(std::move(name), std::move(v));
}

std::string FlowID() {
  Tables& t = State();
  std::shared_lock lock(t.mutex);
  return t.flow_id;
}

void SetFlowID(std::string id) {
  Tables& t = State();
  std::unique_lock lock(t.mutex);
  // No check is made that a table exists for the id; until a variable is added under it, a lookup
  // in "Flow" gives nullptr.
  t.flow_id = std::move(id);
}

}  // namespace kv::runtime
