// Flow variables: the typed Variable record, and the process-wide global and flow tables that value
// references, the script node and plug-ins reach by scope.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kv::runtime {

// The variable types; any other text (also another case) refuses every typed access.
inline constexpr std::string_view kTypeString = "String";
inline constexpr std::string_view kTypeInteger = "Integer";
inline constexpr std::string_view kTypeDouble = "Double";
inline constexpr std::string_view kTypeBoolean = "Boolean";
inline constexpr std::string_view kTypeArray = "Array";

// One variable. Every method holds the variable's lock for its whole work, so each single read or write is
// whole; a read followed by a write is two steps. Refusals are returned with the texts below.
class Variable {
 public:
  Variable(std::string name, std::string type, nlohmann::json value, std::string scope_id = {});
  Variable(const Variable&) = delete;
  Variable& operator=(const Variable&) = delete;

  const std::string Name;
  const std::string Type;
  const std::string ScopeID;  // declared; the flow service leaves it empty

  // The value whatever the type (null when it has none).
  nlohmann::json GetValue() const;
  // The value's JSON text as json::Write writes it, kept until the value changes; nullptr when the writer
  // refuses the value (a float that is not finite).
  std::shared_ptr<const std::string> ValueText() const;

  // "Variable type is not String"; "Variable string conversion error" when the value is not a text.
  Result<std::string> GetStringValue() const;
  Result<> SetStringValue(std::string value);
  // "Variable type is not Integer"; "Variable integer conversion error" when the value is not a number or
  // its whole part does not fit 64 bits. A float's fraction is dropped (toward zero).
  Result<std::int64_t> GetIntValue() const;
  Result<> SetIntValue(std::int64_t value);
  // "Variable type is not Double"; "Variable double conversion error" unless the value is a float.
  Result<double> GetFloatValue() const;
  Result<> SetFloatValue(double value);
  // "Variable type is not Boolean"; "Variable Boolean conversion error".
  Result<bool> GetBoolValue() const;
  Result<> SetBoolValue(bool value);
  // "Variable type is not Array"; "Variable Array conversion error". SetArrayValue refuses a value that is
  // not a list with "Value should be a Array".
  Result<nlohmann::json> GetArrayValue() const;
  Result<> SetArrayValue(nlohmann::json list);

  // Stores a value of any kind when it suits the type: a text into "String" ("Value should be a String"), a
  // whole number into "Integer" ("Value should be an Integer"), a float into "Double" or, fraction dropped,
  // into "Integer" ("Value should be a Double"), a list into "Array" ("Value should be a Array"), a boolean
  // into "Boolean" ("Value should be a Bool"); objects and null: "Unsupported value type". A float or a
  // whole number beyond 64 signed bits going into "Integer": "Value should be an Integer".
  Result<> SetValue(const nlohmann::json& value);

 private:
  void Store(nlohmann::json value);  // under mutex_: the new value, with no text kept for it yet

  mutable std::mutex mutex_;
  nlohmann::json value_;
  mutable std::shared_ptr<const std::string> text_;  // ValueText's, under mutex_
};

// A value as the flow file gives it: every number, also inside lists and objects, a 64-bit float.
nlohmann::json LoadedValue(nlohmann::json value);

// The variable a scope and name reach, or nullptr. "Global" is the global table. Otherwise the scope is cut
// at its last dot into base and id (no dot: the whole scope is the base, the id empty); an empty id means
// the main flow (FlowID()); the base must be exactly "Flow". So "Flow" and "Flow." reach the main flow,
// "Flow.4a" scope id 4a, and "Global.4a", "Flow.a.b", "Custom", "Message", "JS" reach nothing.
// The variable stays valid after the tables are replaced.
std::shared_ptr<Variable> GetVariable(std::string_view scope, std::string_view name);

// Empties both tables.
void ResetVariables();
// Puts a new global variable (value through LoadedValue), replacing one of the same name.
void AddGlobalVariable(std::string name, std::string type, nlohmann::json value);
// Puts a new variable into the table of flowId (created when missing), replacing one of the same name.
void AddFlowVariable(std::string flowId, std::string name, std::string type, nlohmann::json value);

// The id of the running main flow, set when the flow is fetched; empty before.
std::string FlowID();
void SetFlowID(std::string id);

}  // namespace kv::runtime
