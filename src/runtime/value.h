// Value references: how nodes read their inputs (a literal, a message path, an expression, a variable) and
// write their outputs (a message member, a variable), with the error codes and texts users see.
//
// Scopes, compared exactly: "Custom" (Name is the value; not writable), "Message" (reading: Name is a path
// into the message text; writing: Name is a top-level member, dots included), "JS" or "JS.<scope id>"
// (Name is an expression; not writable), and otherwise a variable table as GetVariable resolves it.
// Every failure is an Error with Code and Message:
//   "Core.ErrMsgObject" "Empty message object"            no reference, or "Message" with an empty name
//   "Core.ErrMsgObject" "Message object (msg.<path>) does not exist"
//   "Core.ErrVariable"  "Variable (<name>) does not exist" no such variable, or a scope that cannot be
//                                                         read or written that way
//   "Core.ErrVariable"  the variable's own refusal text
//   "Core.ErrJSEval"    "Not a string" / "Not a number"  an expression's value of the wrong kind
//   "Core.ErrValue"     "Not a number"                    a "Custom" literal that is not a whole number
//   "JS Eval"           the interpreter's text            the expression does not parse, throws, is
//                                                         stopped, or the message is not JSON
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/error.h"
#include "runtime/var.h"

namespace kv::runtime {

// The reference read as a text. Message values: a text unescaped; a number as written when it is a whole
// number, otherwise its shortest plain decimal form (1.50 -> "1.5", 1e3 -> "1000"); true/false; null ->
// ""; an object or array its JSON text as written. A variable must be of type "String".
Outcome<std::string> GetStringValue(std::string_view inMsg, const std::optional<Var>& v);

// The reference read as a whole number. "Custom": "" -> 0, else an optional sign and decimal digits within
// 64 bits. Message values: a number, fraction dropped (exact for whole numbers written as such); a text
// read as a decimal number, fraction dropped, 0 when it is not one; true 1; false, null, objects, arrays
// 0. Numbers beyond 64 bits give the nearest 64-bit value. An expression must give a number whose whole
// part fits 64 bits. A variable must be of type "Integer".
Outcome<std::int64_t> GetIntValue(std::string_view inMsg, const std::optional<Var>& v);

// The reference read as any value: "Custom" the name as a text; message values decoded with every number
// a 64-bit float (but those a float cannot carry, which keep their text: json/number.h), null as null; an
// expression's value as JSEval gives it; a variable's value.
Outcome<nlohmann::json> GetInterfaceValue(std::string_view inMsg, const std::optional<Var>& v);
// For a reference GetInterfaceValue reads from a variable that exists: the JSON text of that value
// (Variable::ValueText). nullptr for every other reference, for a variable that does not exist and for a
// value the writer refuses: GetInterfaceValue answers those.
std::shared_ptr<const std::string> GetInterfaceValueText(const std::optional<Var>& v);

// Writes to the message map (which must be an object; null becomes one) or to a variable (its
// SetStringValue, SetIntValue or SetValue rules).
Outcome<> SetStringValue(nlohmann::json& msg, const std::optional<Var>& v, std::string value);
Outcome<> SetIntValue(nlohmann::json& msg, const std::optional<Var>& v, std::int64_t value);
Outcome<> SetInterfaceValue(nlohmann::json& msg, const std::optional<Var>& v, nlohmann::json value);

// Evaluates v.Name in a fresh interpreter that sees msg (the message parsed), payload (the message text),
// expr (the expression text), global.get(name) and flow.get(name) (a variable's value, undefined when
// there is none; flow.get reads the subflow's table when v.Scope has a dot, "Flow.<text after the last
// dot>", else the main flow's). The value: undefined and null give null; numbers are 64-bit floats;
// arrays and objects (own enumerable members that are not undefined) converted member by member. The
// evaluation has no time limit of its own: it ends with "JS Eval" "RangeError: execution timeout" when the
// flow stops (or the program shuts down) after it began, or after the node's message handling began
// (StopCheck of the run state); it notices within a few milliseconds of interpreter work.
Outcome<nlohmann::json> JSEval(std::string_view inMsg, const Var& v);

}  // namespace kv::runtime
