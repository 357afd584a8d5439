// Reads values out of JSON message text by path, without decoding the whole message, and sets one
// top-level member in the text. The path syntax is the one flows use to name message members:
//   a.b.c          members; a number selects an array element (items.0.name)
//   a\.b           a backslash makes the next character ('.', '|', '*', '?', '\') part of the name
//   items.#        the array's length;  items.#.name  the array of each element's name (elements without one
//                  are left out)
//   na*e, n?me     wildcards in a member name; the first matching member is taken
//   items.#(name=="x")      the first element whose name is "x";  items.#(age>30)#  every matching element
//                  (== or =, !=, <, <=, >, >=, % like with * and ?, !% not like; strings compare as text,
//                  numbers as numbers; #(name) tests presence; the left side may be a path, #(a.b=="x"),
//                  and may itself hold a query, #(tags.#(=="x")))
//   a|b            like a.b, except after # and #(...)#, where what follows '|' applies to the result
//                  (items.#(age>30)#|0 is the first match, items.#(age>30)#.name each match's name)
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kv::json {

enum class Kind { Null, False, True, Number, String, Object, Array };

struct Value {
  Kind kind;
  std::string raw;  // the value's JSON text exactly as written in the message (for strings: with quotes)
  // Strings unescaped; true/false; null -> ""; objects/arrays their raw text; numbers their raw text when
  // written as a whole number (optional minus and digits) or beyond a double's range (1e400), otherwise the
  // shortest plain decimal form of the value, no exponent (1.50 -> "1.5", 1e3 -> "1000").
  std::string Str() const;
  // Numbers; strings parsed as a whole decimal float (0 if not one, +-Inf when out of range); true 1; else 0.
  double Num() const;
  // The decoded value; null when the raw text does not parse (a malformed message) or nests deeper than
  // kMaxDepth. Numbers a double cannot carry keep their text (json/number.h).
  nlohmann::json Parse() const;
};

// The value at a dotted path, or nullopt when the path matches nothing. A member whose value is null exists.
// With repeated member names the first one is taken. Never throws; malformed text matches nothing past the
// point where it breaks.
std::optional<Value> Get(std::string_view json, std::string_view path);

// Returns the object text with top-level member `key` (exact name, dots included, never a path) set to the
// JSON text raw_value; appends it when absent. Fails when `json` is not an object.
// Every member named `key` is replaced when the name repeats, so no later duplicate can win on decoding.
// raw_value is inserted as given; the caller passes valid JSON text.
kv::Result<std::string> SetTopLevel(std::string_view json, std::string_view key, std::string_view raw_value);

}  // namespace kv::json
