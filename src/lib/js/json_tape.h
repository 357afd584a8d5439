// A JSON text read once into a flat list of values, so that a heap can build the value the interpreter's
// JSON.parse would give without reading the text a second time, and so that the reader also tells
// whether the text is well-formed JSON at all.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace kv::lib::js {

class JsonTape {
 public:
  enum class Kind : std::uint8_t {
    kNull,
    kFalse,
    kTrue,
    kNumber,
    kNumberText,
    kText,
    kEscapedText,
    kArray,
    kObject,
    kEnd
  };
  // One value in document order. Arrays and objects open with kArray/kObject, whose size is the number of
  // elements or entries (a repeated key counted each time), and close with kEnd; an object's entries
  // alternate key (a text) and value. kNumber holds its value; kNumberText is a number
  // whose rounding is left to the interpreter (more than 15 digits, or 2^53 and beyond, where the
  // interpreter's rounding of a half-way value is its own), text[at, at + size). A text is the bytes text[at,
  // at + size) between its quotes, escapes still in place for kEscapedText.
  struct Token {
    Kind kind;
    std::uint32_t at = 0;
    std::uint32_t size = 0;
    double number = 0;
  };

  // Reads text; false, with the tape empty, unless it is one strict JSON value (RFC 8259) in UTF-8 that the
  // tape can hold: characters beyond U+FFFF, escapes of lone surrogates, nesting deeper than 500 levels and
  // texts of 4 GiB or more are left to the interpreter, which reads them its own way. Whatever the tape
  // takes, every JSON parser that follows the RFC takes too.
  bool Read(std::string_view text);

  bool empty() const { return tokens_.empty(); }
  // Whether the text read was a JSON object.
  bool IsObject() const { return !tokens_.empty() && tokens_.front().kind == Kind::kObject; }
  const std::vector<Token>& tokens() const { return tokens_; }

 private:
  std::vector<Token> tokens_;
};

}  // namespace kv::lib::js
