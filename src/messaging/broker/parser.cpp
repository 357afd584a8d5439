// The broker's wire parser. Each byte moves the state machine; argument lines are collected in a
// bounded buffer, payloads are taken in bulk and passed on without a copy when a read holds all of one.
#include "messaging/broker/parser.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace kv::messaging::broker {
namespace {

// Turns a client's byte stream into ProtocolHandler calls, whatever way the stream is cut into
// reads. Feed follows the command letters and gathers the argument line in args_; FinishArgs
// checks that line and either calls the handler or sets up a payload. A payload waits in the
// caller's buffer or in payload_ until its CR LF has arrived, and only then is it published. Hold
// and Release charge the memory of payload_ to limits_.payloads when that is set. Any failure goes
// through Fail, which closes the parser for good.
constexpr std::string_view kUnknownOp = "-ERR 'Unknown Protocol Operation'";
constexpr std::string_view kMaxControlLine = "-ERR 'maximum control line exceeded'";
constexpr std::string_view kMaxPayload = "-ERR 'Maximum Payload Violation'";
// A collection buffer up to this size is kept for the next payload that spans reads.
constexpr std::size_t kKeptPayload = 64 << 10;

// Setting bit 0x20 turns 'P' (0x50) into 'p' (0x70) and leaves '+' and '-' as they are, so one
// switch covers letters and signs.
inline char Lower(char b) { return static_cast<char>(b | 0x20); }
inline bool IsSpace(char b) { return b == ' ' || b == '\t'; }

// The characters that separate arguments: blank, tab and the line-end characters.
constexpr auto kSeparator = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {' ', '\t', '\r', '\n'}) t[c] = true;
  return t;
}();
// The cast matters where char is signed: a byte above 0x7F would otherwise be a negative index.
inline bool IsSeparator(char b) { return kSeparator[static_cast<unsigned char>(b)]; }

// Splits at blanks, tabs and line-end characters. Returns how many arguments there were, up to
// `max + 1` (one more than fits means "too many").
template <std::size_t N>
std::size_t SplitArgs(std::string_view line, std::array<std::string_view, N>& out) {
  std::size_t n = 0;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsSeparator(line[i])) ++i;
    if (i == line.size()) break;
    std::size_t start = i;
    while (i < line.size() && !IsSeparator(line[i])) ++i;
    // With N = 4, "a b c d e" returns 5 and leaves the first four in `out`. Callers must check the
    // count before they use the entries.
    if (n == N) return N + 1;
    // The entries are views into `line` and live only as long as its buffer.
    out[n++] = line.substr(start, i - start);
  }
  return n;
}

// A decimal size of 1 to 9 digits; -1 for anything else.
std::int64_t ParseSize(std::string_view d) {
  // Nine digits reach at most 999999999, so the sum below cannot overflow.
  if (d.empty() || d.size() > 9) return -1;
  std::int64_t n = 0;
  for (char c : d) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

Parser::Parser(ProtocolHandler& handler, ParserLimits limits) : handler_(handler), limits_(limits) {
  // Room for a line at the limit and its CR, so collecting one does not reallocate.
  args_.reserve(limits_.max_control_line + 2);
}

// Gives the bytes still charged back to limits_.payloads.
Parser::~Parser() { Release(true); }

// Makes room for `want` payload bytes and charges the growth. On false nothing has changed, and
// the callers fail the connection. size_ must already be set, as it caps the growth.
bool Parser::Hold(std::size_t want) {
  if (want <= payload_.capacity()) return true;
  // Doubles, but not past the payload's full size: with size_ 100000 and capacity 20000, a want of
  // 25000 gives 40000. From a capacity of 60000 it would stop at 100000.
  const std::size_t cap = std::max(want, std::min(size_, 2 * payload_.capacity()));
  // held_ never exceeds the capacity, which is below want here.
  if (limits_.payloads && !limits_.payloads->Take(cap - held_)) return false;
  // Reserved only after the budget has agreed to the growth.
  payload_.reserve(cap);
  held_ = cap;
  return true;
}

// With `all` false, after a delivered payload, a small buffer stays for the next one and stays
// charged. With `all` true everything is freed and given back.
void Parser::Release(bool all) {
  if (!all && held_ <= kKeptPayload) {
    payload_.clear();
    return;
  }
  // clear() would keep the capacity; swapping with an empty string lets the memory go.
  std::string().swap(payload_);
  if (limits_.payloads) limits_.payloads->Give(held_);
  held_ = 0;
}

std::string_view Parser::StateName(State s) {
  // Indexed by the value of the State, so the names must stand in the order in which the enum
  // declares them.
  static constexpr std::string_view kNames[] = {
      "OP_START",    "OP_PLUS",      "OP_PLUS_O",        "OP_PLUS_OK",    "OP_MINUS",    "OP_MINUS_E",
      "OP_MINUS_ER", "OP_MINUS_ERR", "OP_MINUS_ERR_SPC", "MINUS_ERR_ARG", "OP_C",        "OP_CO",
      "OP_CON",      "OP_CONN",      "OP_CONNE",         "OP_CONNEC",     "OP_CONNECT",  "CONNECT_ARG",
      "OP_H",        "OP_HP",        "OP_HPU",           "OP_HPUB",       "OP_HPUB_SPC", "HPUB_ARG",
      "OP_I",        "OP_IN",        "OP_INF",           "OP_INFO",       "INFO_ARG",    "OP_P",
      "OP_PU",       "OP_PUB",       "OP_PUB_SPC",       "PUB_ARG",       "OP_PI",       "OP_PIN",
      "OP_PING",     "OP_PO",        "OP_PON",           "OP_PONG",       "OP_S",        "OP_SU",
      "OP_SUB",      "OP_SUB_SPC",   "SUB_ARG",          "OP_U",          "OP_UN",       "OP_UNS",
      "OP_UNSU",     "OP_UNSUB",     "OP_UNSUB_SPC",     "UNSUB_ARG",     "MSG_PAYLOAD", "MSG_END_R",
      "MSG_END_N",   "CLOSED"};
  return kNames[static_cast<std::size_t>(s)];
}

std::optional<ProtocolError> Parser::Fail(std::string reply, std::string_view what, std::uint64_t at) {
  ProtocolError e;
  e.reply = std::move(reply);
  // Built before state_ changes, so the text names the state in which the failure happened.
  e.detail =
      std::string(what) + ": state=" + std::string(StateName(state_)) + " offset=" + std::to_string(at);
  state_ = State::kClosed;
  // Kept so that every later Feed returns the same error.
  error_ = e;
  Release(true);
  return e;
}

std::optional<ProtocolError> Parser::StartPayload(std::uint64_t) {
  payload_.clear();
  chunk_payload_ = nullptr;
  // A size of 0 has no payload bytes to wait for: after "PUB a 0" and its line end, the next byte
  // must already be the closing CR.
  state_ = size_ == 0 ? State::kMsgEndR : State::kMsgPayload;
  return std::nullopt;
}

// Handles one complete argument line; `at` is the stream offset of its line feed. Payload commands
// leave the state at the payload, the others return it to the start of a command.
std::optional<ProtocolError> Parser::FinishArgs(std::uint64_t at) {
  std::string_view line = args_;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // Measured without the final CR, which Feed lets through even beyond the limit.
  if (line.size() > limits_.max_control_line)
    return Fail(std::string(kMaxControlLine), "control line too long", at);
  std::array<std::string_view, 4> a;
  switch (arg_state_) {
    case State::kPubArg: {
      std::size_t n = SplitArgs(line, a);
      // "PUB foo inbox 5" gives foo, inbox and 5. The size is always the last argument, and the
      // reply subject between is optional.
      if (n != 2 && n != 3) return Fail("", "PUB arguments", at);
      std::int64_t size = ParseSize(a[n - 1]);
      if (size < 0) return Fail("", "PUB size", at);
      // Refused on the announced size alone, before any payload byte is stored.
      if (static_cast<std::size_t>(size) > limits_.max_payload)
        return Fail(std::string(kMaxPayload), "payload too big", at);
      // Both views point into args_, which must stay untouched until OnPublish has run.
      subject_view_ = a[0];
      reply_view_ = n == 3 ? a[1] : std::string_view();
      header_size_ = 0;
      size_ = static_cast<std::size_t>(size);
      return StartPayload(at);
    }
    case State::kHpubArg: {
      if (!headers_) return Fail("", "HPUB without headers", at);
      std::size_t n = SplitArgs(line, a);
      if (n != 3 && n != 4) return Fail("", "HPUB arguments", at);
      // "HPUB foo 12 17" means 12 header bytes out of 17 in total, which leaves 5 for the body.
      // The total includes the headers, so a larger header size is refused.
      std::int64_t hdr = ParseSize(a[n - 2]);
      std::int64_t size = ParseSize(a[n - 1]);
      if (hdr < 0 || size < 0 || hdr > size) return Fail("", "HPUB sizes", at);
      if (static_cast<std::size_t>(size) > limits_.max_payload)
        return Fail(std::string(kMaxPayload), "payload too big", at);
      subject_view_ = a[0];
      reply_view_ = n == 4 ? a[1] : std::string_view();
      header_size_ = static_cast<std::size_t>(hdr);
      size_ = static_cast<std::size_t>(size);
      return StartPayload(at);
    }
    case State::kSubArg: {
      std::size_t n = SplitArgs(line, a);
      if (n != 2 && n != 3) return Fail("", "SUB arguments", at);
      state_ = State::kOpStart;
      // The subject comes first and the subscription id last; a queue group may stand between
      // them, and without one the handler gets an empty view.
      if (!handler_.OnSubscribe(a[0], n == 3 ? a[1] : std::string_view(), a[n - 1]))
        return Fail("", "closed", at);
      return std::nullopt;
    }
    case State::kUnsubArg: {
      std::size_t n = SplitArgs(line, a);
      if (n != 1 && n != 2) return Fail("", "UNSUB arguments", at);
      state_ = State::kOpStart;
      // -1 tells the handler that no message count was given.
      if (!handler_.OnUnsubscribe(a[0], n == 2 ? ParseSize(a[1]) : -1)) return Fail("", "closed", at);
      return std::nullopt;
    }
    case State::kConnectArg:
      state_ = State::kOpStart;
      // Passed on whole and not split, because the JSON may contain blanks.
      if (!handler_.OnConnect(line)) return Fail("", "CONNECT refused", at);
      return std::nullopt;
    case State::kInfoArg:
      state_ = State::kOpStart;
      if (!handler_.OnInfo(line)) return Fail("", "INFO refused", at);
      return std::nullopt;
    case State::kMinusErrArg:
      state_ = State::kOpStart;
      // The handler gets to see the client's error text, but the connection ends in any case.
      handler_.OnClientError(line);
      return Fail("", "client sent -ERR", at);
    default:
      return Fail(std::string(kUnknownOp), "internal argument state", at);
  }
}

std::optional<ProtocolError> Parser::Feed(const char* data, std::size_t n) {
  // After a failure further bytes are ignored and the first error is returned again.
  if (error_) return error_;
  const std::uint64_t base = offset_;
  for (std::size_t i = 0; i < n; ++i) {
    const char b = data[i];
    // The offset of this byte in the whole stream, not just in this read.
    const std::uint64_t at = base + i;
    switch (state_) {
      case State::kOpStart:
        switch (Lower(b)) {
          case 'p':
            state_ = State::kOpP;
            break;
          case 's':
            state_ = State::kOpS;
            break;
          case 'u':
            state_ = State::kOpU;
            break;
          case 'h':
            state_ = State::kOpH;
            break;
          case 'c':
            state_ = State::kOpC;
            break;
          case 'i':
            state_ = State::kOpI;
            break;
          case '+':
            state_ = State::kOpPlus;
            break;
          case '-':
            state_ = State::kOpMinus;
            break;
          default:
            offset_ = at + 1;
            return Fail(std::string(kUnknownOp), "unknown operation", at);
        }
        break;

// One step inside a command name: the expected letter moves on, any other fails. `ch` must be
// lower case, since the byte is lowered before the comparison.
#define KV_STEP(from, ch, to)                                        \
  case State::from:                                                  \
    if (Lower(b) != (ch)) {                                          \
      offset_ = at + 1;                                              \
      return Fail(std::string(kUnknownOp), "unknown operation", at); \
    }                                                                \
    state_ = State::to;                                              \
    break;

        // "PING" goes through kOpP, kOpPi and kOpPin to kOpPing. Only states with more than one
        // possible next letter need a switch of their own.
        KV_STEP(kOpPlus, 'o', kOpPlusO)
        KV_STEP(kOpPlusO, 'k', kOpPlusOk)
        KV_STEP(kOpMinus, 'e', kOpMinusE)
        KV_STEP(kOpMinusE, 'r', kOpMinusEr)
        KV_STEP(kOpMinusEr, 'r', kOpMinusErr)
        KV_STEP(kOpC, 'o', kOpCo)
        KV_STEP(kOpCo, 'n', kOpCon)
        KV_STEP(kOpCon, 'n', kOpConn)
        KV_STEP(kOpConn, 'e', kOpConne)
        KV_STEP(kOpConne, 'c', kOpConnec)
        KV_STEP(kOpConnec, 't', kOpConnect)
        KV_STEP(kOpH, 'p', kOpHp)
        KV_STEP(kOpHp, 'u', kOpHpu)
        KV_STEP(kOpHpu, 'b', kOpHpub)
        KV_STEP(kOpI, 'n', kOpIn)
        KV_STEP(kOpIn, 'f', kOpInf)
        KV_STEP(kOpInf, 'o', kOpInfo)
        KV_STEP(kOpPu, 'b', kOpPub)
        KV_STEP(kOpPi, 'n', kOpPin)
        KV_STEP(kOpPin, 'g', kOpPing)
        KV_STEP(kOpPo, 'n', kOpPon)
        KV_STEP(kOpPon, 'g', kOpPong)
        KV_STEP(kOpS, 'u', kOpSu)
        KV_STEP(kOpSu, 'b', kOpSub)
        KV_STEP(kOpU, 'n', kOpUn)
        KV_STEP(kOpUn, 's', kOpUns)
        KV_STEP(kOpUns, 'u', kOpUnsu)
        KV_STEP(kOpUnsu, 'b', kOpUnsub)
#undef KV_STEP

      case State::kOpP:
        switch (Lower(b)) {
          case 'u':
            state_ = State::kOpPu;
            break;
          case 'i':
            state_ = State::kOpPi;
            break;
          case 'o':
            state_ = State::kOpPo;
            break;
          default:
            offset_ = at + 1;
            return Fail(std::string(kUnknownOp), "unknown operation", at);
        }
        break;

      // "+OK", "PING" and "PONG" ignore whatever follows them up to the line end.
      case State::kOpPlusOk:
        if (b == '\n') state_ = State::kOpStart;
        break;
      case State::kOpPing:
        if (b == '\n') {
          state_ = State::kOpStart;
          // A false result from the handler means stop: the parser closes, with an empty reply.
          if (!handler_.OnPing()) {
            offset_ = at + 1;
            return Fail("", "closed", at);
          }
        }
        break;
      case State::kOpPong:
        if (b == '\n') {
          state_ = State::kOpStart;
          if (!handler_.OnPong()) {
            offset_ = at + 1;
            return Fail("", "closed", at);
          }
        }
        break;

      // The blank after a command name is required; more blanks are skipped.
      case State::kOpMinusErr:
      case State::kOpPub:
      case State::kOpHpub:
      case State::kOpSub:
      case State::kOpUnsub:
        if (!IsSpace(b)) {
          offset_ = at + 1;
          return Fail(std::string(kUnknownOp), "unknown operation", at);
        }
        state_ = state_ == State::kOpMinusErr ? State::kOpMinusErrSpc
                 : state_ == State::kOpPub    ? State::kOpPubSpc
                 : state_ == State::kOpHpub   ? State::kOpHpubSpc
                 : state_ == State::kOpSub    ? State::kOpSubSpc
                                              : State::kOpUnsubSpc;
        break;

      // CONNECT and INFO may be followed by their JSON directly.
      case State::kOpConnect:
      case State::kOpInfo:
      case State::kOpMinusErrSpc:
      case State::kOpPubSpc:
      case State::kOpHpubSpc:
      case State::kOpSubSpc:
      case State::kOpUnsubSpc: {
        if (IsSpace(b)) break;
        switch (state_) {
          case State::kOpConnect:
            arg_state_ = State::kConnectArg;
            break;
          case State::kOpInfo:
            arg_state_ = State::kInfoArg;
            break;
          case State::kOpMinusErrSpc:
            arg_state_ = State::kMinusErrArg;
            break;
          case State::kOpPubSpc:
            arg_state_ = State::kPubArg;
            break;
          case State::kOpHpubSpc:
            arg_state_ = State::kHpubArg;
            break;
          case State::kOpSubSpc:
            arg_state_ = State::kSubArg;
            break;
          default:
            arg_state_ = State::kUnsubArg;
            break;
        }
        state_ = arg_state_;
        // Cleared when the next arguments begin and not at the line end, because the subject views
        // of a publish still point here while its payload comes in. The byte at hand already
        // belongs to the arguments, hence the fall through.
        args_.clear();
        [[fallthrough]];
      }
      case State::kConnectArg:
      case State::kInfoArg:
      case State::kMinusErrArg:
      case State::kPubArg:
      case State::kHpubArg:
      case State::kSubArg:
      case State::kUnsubArg: {
        if (b != '\n') {
          // Take the rest of the line at once while it stays within the limit; near the limit go byte
          // by byte, so that an overlong line fails at the very byte that makes it too long.
          const void* nl = std::memchr(data + i, '\n', n - i);
          const std::size_t stop = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - data) : n;
          // With a limit of 10, 6 bytes held and 8 more before the line end, the bulk path is
          // skipped and the eleventh byte fails, unless it is a CR.
          if (args_.size() + (stop - i) > limits_.max_control_line) {
            args_.push_back(b);
            if (b != '\r' && args_.size() > limits_.max_control_line) {
              offset_ = at + 1;
              return Fail(std::string(kMaxControlLine), "control line too long", at);
            }
            break;
          }
          args_.append(data + i, stop - i);
          if (stop == n) {  // the line goes on in the next read
            // The loop's own ++i then ends this read.
            i = n - 1;
            break;
          }
          i = stop;
        }
        // data[i] is the line end.
        const std::uint64_t eol = base + i;
        // Set before FinishArgs, so that a failure there leaves the offset just past the line.
        offset_ = eol + 1;
        if (auto err = FinishArgs(eol)) return err;
        if (state_ == State::kMsgPayload) {
          // Take the payload straight from this read when all of it is here.
          std::size_t avail = n - (i + 1);
          if (avail >= size_) {
            // Points into the caller's buffer, which is only good during this call; the end of
            // Feed copies the payload if it is still needed.
            chunk_payload_ = data + i + 1;
            // Lands on the last payload byte, and the loop's ++i moves on to the CR.
            i += size_;
            state_ = State::kMsgEndR;
          } else {
            // Asks only for what has arrived, so a large announced size takes no budget until its
            // bytes come.
            if (!Hold(avail)) {
              offset_ = eol + 1;
              return Fail(std::string(kMaxPayload), "payloads held over the limit", eol + 1);
            }
            payload_.append(data + i + 1, avail);
            i = n - 1;
          }
        }
        break;
      }

      case State::kMsgPayload: {
        // At least 1, as the state is left once the payload is full; so take - 1 below cannot
        // wrap. With size_ 1000, 400 held and 300 in this read, all 300 are taken and 300 are
        // still missing.
        std::size_t want = size_ - payload_.size();
        std::size_t take = std::min(want, n - i);
        if (!Hold(payload_.size() + take)) {
          offset_ = at;
          return Fail(std::string(kMaxPayload), "payloads held over the limit", at);
        }
        payload_.append(data + i, take);
        i += take - 1;
        if (payload_.size() == size_) state_ = State::kMsgEndR;
        break;
      }
      case State::kMsgEndR:
        if (b != '\r') {
          offset_ = at + 1;
          return Fail(std::string(kUnknownOp), "payload not followed by CR LF", at);
        }
        state_ = State::kMsgEndN;
        break;
      case State::kMsgEndN: {
        if (b != '\n') {
          offset_ = at + 1;
          return Fail(std::string(kUnknownOp), "payload not followed by CR LF", at);
        }
        state_ = State::kOpStart;
        std::string_view payload =
            chunk_payload_ ? std::string_view(chunk_payload_, size_) : std::string_view(payload_);
        chunk_payload_ = nullptr;
        // The view is good only during this call: the buffer behind it is cleared or freed right
        // after. A handler that needs the bytes longer must copy them.
        bool go_on = handler_.OnPublish(subject_view_, reply_view_, header_size_, payload);
        Release(false);
        if (!go_on) {
          offset_ = at + 1;
          return Fail("", "closed", at);
        }
        break;
      }
      case State::kClosed:
        return error_;
    }
  }
  offset_ = base + n;
  // A payload that ended in this read but whose line end has not come yet must outlive the read.
  if (chunk_payload_) {
    // The pointer is cleared first, so it cannot outlive the caller's buffer even if Hold refuses.
    const char* p = std::exchange(chunk_payload_, nullptr);
    payload_.clear();
    if (!Hold(size_)) return Fail(std::string(kMaxPayload), "payloads held over the limit", offset_);
    // From here the payload counts as one that spanned reads, and kMsgEndN will publish it from
    // payload_.
    payload_.assign(p, size_);
  }
  return std::nullopt;
}

}  // namespace kv::messaging::broker
