// Client-side wire parser of the broker: a resumable state machine fed with whatever a read returned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv::messaging::broker {

// What the parser hands to its connection. The views are valid only during the call. A method that
// returns false stops parsing: the connection is going away.
class ProtocolHandler {
 public:
  virtual ~ProtocolHandler() = default;
  virtual bool OnConnect(std::string_view json) = 0;
  virtual bool OnInfo(std::string_view json) = 0;
  virtual bool OnPing() = 0;
  virtual bool OnPong() = 0;
  // `header_size` is 0 for PUB; for HPUB the first `header_size` bytes of `data` are the header block.
  virtual bool OnPublish(std::string_view subject, std::string_view reply, std::size_t header_size,
                         std::string_view data) = 0;
  virtual bool OnSubscribe(std::string_view subject, std::string_view queue, std::string_view sid) = 0;
  // `max` is negative when absent or not a number.
  virtual bool OnUnsubscribe(std::string_view sid, std::int64_t max) = 0;
  virtual bool OnClientError(std::string_view text) = 0;
};

// A failure that ends the connection. `reply` is the exact "-ERR ..." line to send first, without the
// line end, or empty when the connection is closed without a word.
struct ProtocolError {
  std::string reply;
  std::string detail;  // "<what>: state=<state> offset=<n>"
};

// The bytes that the parsers of one broker hold, all connections together, for payloads that have not fully
// arrived (a payload that spans reads is collected in a buffer of its parser). Used by one thread.
class PayloadBudget {
 public:
  explicit PayloadBudget(std::size_t limit = 64 << 20) : limit_(limit) {}
  void set_limit(std::size_t limit) { limit_ = limit; }
  // Whether n bytes more fit; they are counted when they do.
  bool Take(std::size_t n) {
    if (n > limit_ - held_) return false;
    held_ += n;
    return true;
  }
  void Give(std::size_t n) { held_ -= n; }
  std::size_t held() const { return held_; }

 private:
  std::size_t limit_;
  std::size_t held_ = 0;
};

struct ParserLimits {
  std::size_t max_control_line = 256;  // bytes of a command's arguments, line end excluded
  std::size_t max_payload = 1 << 20;
  // Shared by the parsers of one broker; none: a parser's partial payloads are bounded by max_payload only.
  PayloadBudget* payloads = nullptr;
};

class Parser {
 public:
  enum class State : std::uint8_t {
    kOpStart,
    kOpPlus,
    kOpPlusO,
    kOpPlusOk,
    kOpMinus,
    kOpMinusE,
    kOpMinusEr,
    kOpMinusErr,
    kOpMinusErrSpc,
    kMinusErrArg,
    kOpC,
    kOpCo,
    kOpCon,
    kOpConn,
    kOpConne,
    kOpConnec,
    kOpConnect,
    kConnectArg,
    kOpH,
    kOpHp,
    kOpHpu,
    kOpHpub,
    kOpHpubSpc,
    kHpubArg,
    kOpI,
    kOpIn,
    kOpInf,
    kOpInfo,
    kInfoArg,
    kOpP,
    kOpPu,
    kOpPub,
    kOpPubSpc,
    kPubArg,
    kOpPi,
    kOpPin,
    kOpPing,
    kOpPo,
    kOpPon,
    kOpPong,
    kOpS,
    kOpSu,
    kOpSub,
    kOpSubSpc,
    kSubArg,
    kOpU,
    kOpUn,
    kOpUns,
    kOpUnsu,
    kOpUnsub,
    kOpUnsubSpc,
    kUnsubArg,
    kMsgPayload,
    kMsgEndR,
    kMsgEndN,
    kClosed,
  };

  Parser(ProtocolHandler& handler, ParserLimits limits);
  ~Parser();
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // Whether HPUB is accepted; the connection turns it on when the client's CONNECT asks for headers.
  void set_headers(bool on) { headers_ = on; }

  // Consumes `n` bytes. After an error every further call fails again with the same error.
  std::optional<ProtocolError> Feed(const char* data, std::size_t n);

  State state() const { return state_; }
  // Total bytes consumed so far.
  std::uint64_t offset() const { return offset_; }

  static std::string_view StateName(State s);

 private:
  std::optional<ProtocolError> Fail(std::string reply, std::string_view what, std::uint64_t at);
  // Ends an argument line; returns an error or nothing.
  std::optional<ProtocolError> FinishArgs(std::uint64_t at);
  std::optional<ProtocolError> StartPayload(std::uint64_t at);
  // Makes room for `want` bytes of the payload being collected (growing by doubling, never beyond the
  // payload's size); false when the budget has no room for it.
  bool Hold(std::size_t want);
  // After a message: a collection buffer beyond a small one kept for the next (or any, with `all`) is let
  // go, and its bytes go back to the budget.
  void Release(bool all);

  ProtocolHandler& handler_;
  ParserLimits limits_;
  bool headers_ = false;
  State state_ = State::kOpStart;
  State arg_state_ = State::kOpStart;  // which command the argument line belongs to
  std::uint64_t offset_ = 0;
  std::string args_;                            // argument bytes of the current line
  std::string payload_;                         // payload collected across reads
  std::size_t held_ = 0;                        // payload_'s room as the budget counts it
  std::string_view subject_view_, reply_view_;  // into args_
  std::size_t header_size_ = 0;
  std::size_t size_ = 0;                 // total payload bytes of the current message
  const char* chunk_payload_ = nullptr;  // payload start inside the current chunk, when it began there
  std::optional<ProtocolError> error_;
};

}  // namespace kv::messaging::broker
