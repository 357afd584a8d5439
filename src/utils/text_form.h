// The default text form of a value, as nodes write a value of any kind as text (the flow log, typed text,
// the clipboard, dialogs): texts as they are, numbers in their
// shortest form, null as "<nil>", lists as "[a b]" and objects as "map[k:v ...]".
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace kv::utils {

// The text of v:
//   text: unchanged; true/false: "true"/"false"; a whole number of an integer type: decimal;
//   a floating-point number: the shortest digits that read back to the same value, in exponent form
//     ("1e+06", "1.5e-05", at least two exponent digits) when its decimal exponent is below -4 or 6 and
//     above, else plain ("123456", "0.25"); NaN, "+Inf", "-Inf" for the values that are not finite;
//   null: "<nil>"; a list: its elements in this form, separated by single spaces, inside "[" "]";
//   an object: "map[" then its key:value pairs sorted by key, separated by single spaces, then "]".
std::string DefaultText(const nlohmann::json& v);
// A floating-point number in that form.
std::string ShortestFloatText(double d);

}  // namespace kv::utils
