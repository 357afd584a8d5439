// The IMAP wire format as the client reads and writes it: framing of server responses (lines and the
// literals announced at their ends), the values inside a response, and the encoding of command arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace kv::nodes::mail::imap {

// One server response: its lines without CRLF; every line but the last ended with a literal marker
// "{n}", whose n bytes are literals[i].
struct Response {
  std::vector<std::string> lines;
  std::vector<std::string> literals;
};

// A byte-at-a-time framer, resumable across reads. A line longer than max_line or a literal longer than
// max_literal fails, as does a CR that no LF follows; the failure names the state and the stream offset.
// A status response (OK, NO, BAD, BYE, PREAUTH) or a continuation never announces a literal, whatever its
// text ends with.
class ResponseReader {
 public:
  explicit ResponseReader(std::size_t max_line = 64 * 1024, std::size_t max_literal = 256u * 1024 * 1024)
      : max_line_(max_line), max_literal_(max_literal) {}
  // Appends every response completed by data to out. After a failure the reader stays failed.
  Result<void> Feed(std::string_view data, std::vector<Response>& out);

 private:
  enum class State { kLine, kCr, kLiteral, kFailed };
  Result<void> EndLine(std::vector<Response>& out);
  Result<void> Failure(std::string what);

  std::size_t max_line_;
  std::size_t max_literal_;
  State state_ = State::kLine;
  Response cur_;
  std::string line_;
  std::uint64_t literal_left_ = 0;
  std::uint64_t offset_ = 0;
};

// A value inside a response.
struct Value {
  enum class Kind { kAtom, kString, kNil, kList };
  Kind kind = Kind::kNil;
  std::string text;                              // atom or string
  std::vector<Value> items;                      // list
  bool IsAtom(std::string_view s) const;         // an atom equal to s ignoring ASCII case
  std::string_view Str() const { return text; }  // atom or string text; NIL gives ""
};

// The values of a response, from byte `pos` of its first line to its end. Atoms run to a blank, a
// parenthesis or a quote, and take a bracketed section whole ("BODY[HEADER.FIELDS (A B)]"). Fails on an
// unclosed list or quote, an unexpected ")" or a nesting deeper than 32.
Result<std::vector<Value>> ParseValues(const Response& r, std::size_t pos);

// One argument of a command.
struct Arg {
  enum class Kind { kAtom, kString };
  Kind kind;
  std::string text;
  static Arg Atom(std::string s) { return {Kind::kAtom, std::move(s)}; }
  static Arg String(std::string s) { return {Kind::kString, std::move(s)}; }
};

// A command as pieces to send: text, and literal bytes that may be sent only after the server's
// continuation. A string goes quoted when it is printable ASCII, as a literal otherwise (line breaks and
// 8-bit text included); an atom goes as it is and must hold no control character, blank, quote or
// parenthesis. A NUL byte cannot be sent at all. Fails naming the argument.
struct Wire {
  std::vector<std::string> texts;  // texts.size() == literals.size() + 1
  std::vector<std::string> literals;
};
Result<Wire> EncodeCommand(std::string_view tag, std::string_view name, const std::vector<Arg>& args);

// A mailbox name in the modified UTF-7 of IMAP (RFC 3501 5.1.3); ASCII names stay as they are but "&".
std::string EncodeMailboxName(std::string_view utf8);

}  // namespace kv::nodes::mail::imap
