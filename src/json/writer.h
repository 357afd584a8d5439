// JSON text in the form Go's encoding/json writes it, so that messages, events and stored files compare
// byte for byte with what other parts of the system produce.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kv::json {

// Go encoding/json compatible text: object keys sorted by byte order (nlohmann::json's std::map order);
// '<' '>' '&' as \u003c \u003e \u0026; U+2028/U+2029 as \u2028 \u2029; control chars as \n \r \t or \u00XX
// (Go writes \b and \f as \u0008 and \u000c); invalid UTF-8 bytes become U+FFFD; never throws.
// Integers as integers; doubles as Go writes a float64: shortest round-trip digits, 'f' form unless
// abs < 1e-6 or abs >= 1e21 then 'e' form with Go's cleanup ("1e+21", "1e-07" -> "1e-7", "-0" for negative
// zero). NaN/Inf cannot be written: Write returns a Failure ("json: unsupported value: NaN" / "+Inf" /
// "-Inf"). Nesting depth is not limited (the writer does not recurse). A binary value is written as its
// standard base64 text, as Go writes a byte slice;
// a number kept as its text (json/number.h) and a value kept as its JSON text (json/text_value.h) as that
// text.
kv::Result<std::string> Write(const nlohmann::json& v);
// Appends to `out`; on failure `out` holds a partial text and must be discarded.
kv::Result<void> WriteTo(std::string& out, const nlohmann::json& v);
// Same for records whose fields have a fixed order: members in insertion order.
kv::Result<std::string> WriteOrdered(const nlohmann::ordered_json& v);

// The one string escaper. kJson: a JSON string literal with the escapes above. kConsole: a text quoted for
// a console line as Go's %q shows a plain name: `"` and `\` escaped with a backslash, \n \r \t, other
// bytes below 0x20 and 0x7F as \xXX (lower-case hex), every other byte unchanged.
enum class QuoteStyle { kJson, kConsole };
std::string Quote(std::string_view s, QuoteStyle style = QuoteStyle::kJson);
std::string FormatFloat(double d);  // Go's float64 text (finite values); NaN, +Inf, -Inf for the others

// Appending forms of the two above, for callers that build one text.
void AppendQuoted(std::string& out, std::string_view s, QuoteStyle style = QuoteStyle::kJson);
void AppendFloat(std::string& out, double d);
// Shortest round-trip digits always in plain decimal form, never with an exponent (1e21 ->
// "1000000000000000000000", 1e-7 -> "0.0000001"); NaN, +Inf, -Inf as in FormatFloat.
void AppendFloatPlain(std::string& out, double d);

}  // namespace kv::json
