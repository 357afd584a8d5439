// Numbers that a 64-bit float cannot carry, kept as the text they were written as: values beyond a
// double's range (1e400, 1e-400) and whole numbers beyond 64 bits (123456789012345678901234567890). A
// message may hold any valid JSON number, and a node that only passes such a number on must not turn it
// into an error, an infinity or a rounded value.
//
// Inside a nlohmann value such a number is a binary value of the subtype kNumberTextSubtype whose bytes are
// the number's text; json::Write writes it back as that text. It is no number to is_number(): code that
// reads numbers sees a value it cannot use as one, rather than a wrong one.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "json/text_value.h"

namespace kv::json {

inline constexpr std::uint64_t kNumberTextSubtype = 0x4b564e;  // "KVN"

// The number text as a value (text must be one JSON number).
nlohmann::json NumberText(std::string_view text);

// The text of a kept number; nullopt for every other value.
template <class J>
std::optional<std::string_view> NumberTextOf(const J& v) {
  return KeptTextOf(v, kNumberTextSubtype);
}

// Whether a JSON number's text must be kept: a whole number (no fraction, no exponent) outside the 64-bit
// range, or a number whose double is infinite, or zero although a digit of it is not.
bool KeepsText(std::string_view number);

// How ParseKeepingNumbers gives the numbers it can carry.
enum class Numbers {
  kFloats,  // every number a 64-bit float, as nodes read messages
  kAsRead,  // whole numbers within 64 bits as integers, the others as floats
};

// Parses one JSON value as nlohmann does (strict RFC 8259 text, UTF-8 checked, a repeated key's last value
// wins), except that numbers for which KeepsText holds become NumberText values. Text that does not parse,
// or nests deeper than kMaxDepth arrays and objects (json/parse.h), gives a discarded value.
nlohmann::json ParseKeepingNumbers(std::string_view text, Numbers numbers = Numbers::kFloats);

}  // namespace kv::json
