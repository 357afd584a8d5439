// The broker's server: one Asio thread owns the listener and every connection. The subscription index
// is shared with the clients inside the process (LocalPort), which publish from their own threads, so it
// sits behind one lock, held briefly; each of those threads remembers what it matched until the index
// changes, and publishes again on the same subjects without the lock. Each connection batches what it
// must send and writes it once per read of any publisher; a publisher that writes message by message is
// read in short pauses, so each read and each write carries many messages. What a connection may hold
// is bounded: its outbound queue by max_pending (a client that falls further behind is cut as a slow
// consumer), the payloads it has only partly sent by max_partial_payloads across all connections, the
// number of connections by max_connections. What a closed connection held is handed back to the system
// shortly after: this thread may have nothing else to do for a long while.
#include "messaging/broker/server.h"

#include <asio.hpp>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "messaging/broker/client_options.h"
#include "messaging/broker/parser.h"
#include "messaging/broker/subject.h"
#include "messaging/broker/sublist.h"
#include "platform/clock.h"
#include "platform/memory.h"
#include "platform/peer_user.h"
#include "platform/random.h"
#include "platform/socket.h"

namespace kv::messaging::broker {

using asio::ip::tcp;

namespace {

constexpr std::size_t kReadSize = 64 * 1024;
constexpr std::size_t kKeptOutCapacity = 1 << 20;  // an idle connection keeps at most this much buffer
constexpr auto kTrimAfter = std::chrono::milliseconds(500);  // ... once it has been idle this long
constexpr auto kRefusalWait = std::chrono::milliseconds(200);
// A publisher whose messages leave a subscriber this far behind pauses its reading until that subscriber
// has caught up half-way, or for a short while at most: the publisher's socket then slows it down and the
// subscriber's queue stays small, rather than growing towards the slow-consumer limit.
constexpr std::size_t kStallAt = 512 << 10;
constexpr auto kStallMax = std::chrono::milliseconds(5);
constexpr std::size_t kCoalesceBelow = 4096;
constexpr auto kStreamGap = std::chrono::microseconds(50);
// A client that writes message by message as fast as it can (several small reads in a row came soon after
// the reading began) is read in pauses from then on, until a read has to wait for it: after each read that
// did not fill the buffer, the next one comes only after a short pause.
// Meanwhile the broker's thread sleeps outside epoll, so the client's writes wake nobody and are cheap for
// it, the next read takes many messages at once, and each subscriber gets them in one write. A pause that
// yields a single message (a client trading requests and replies quickly) bought nothing: that client is
// then read at once for a good while. Other clients wait out a pause too: while somebody streams, a
// message can take up to one pause longer.
constexpr int kPauseStreak = 4;
constexpr auto kReadPause = std::chrono::milliseconds(1);
constexpr std::uint64_t kNoPauseReads = 256;
constexpr auto kCutGrace = std::chrono::seconds(1);  // how long a cut slow consumer gets to read its error
// Closed connections' memory goes back to the system this long after the first of them closed.
constexpr auto kGiveBackAfter = std::chrono::milliseconds(250);
constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kNoResponders = "NATS/1.0 503\r\n\r\n";

bool HasReservedReplyPrefix(std::string_view reply) {
  for (std::string_view p : {"_R_.", "$JS.ACK."}) {
    if (reply.size() > p.size() && reply.starts_with(p)) return true;
  }
  return false;
}

std::string RandomId() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  auto bytes = platform::RandomBytes(20);
  std::string id;
  for (auto b : bytes) id.push_back(kAlphabet[b % 32]);
  return id;
}

// The end of the frame that starts at `pos` in what we queued ourselves, or npos when it is incomplete.
// Every frame is one line, except MSG and HMSG whose line ends in the size of the payload that follows.
std::size_t FrameEnd(std::string_view buf, std::size_t pos) {
  auto eol = buf.find(kCrLf, pos);
  if (eol == std::string_view::npos) return eol;
  std::string_view line = buf.substr(pos, eol - pos);
  std::size_t end = eol + 2;
  if (line.starts_with("MSG ") || line.starts_with("HMSG ")) {
    auto blank = line.rfind(' ');
    std::size_t size = 0;
    std::from_chars(line.data() + blank + 1, line.data() + line.size(), size);
    end += size + 2;
  }
  return end <= buf.size() ? end : std::string_view::npos;
}

// A small fast generator for picking queue-group members; not for anything secret.
class PickRandom {
 public:
  PickRandom() {
    platform::RandomBytes(std::span(reinterpret_cast<std::uint8_t*>(&state_), sizeof state_));
    state_ |= 1;
  }
  std::size_t Below(std::size_t n) {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<std::size_t>(state_ % n);
  }

 private:
  std::uint64_t state_ = 0;
};

std::uint64_t NextIdentity() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

class Connection;

struct Server::Impl {
  Options options;
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::thread thread;
  int port = 0;
  std::string server_id = RandomId();

  std::mutex mu;
  std::condition_variable cv;
  bool ready = false;
  bool stopped = false;

  // The index, its in-process subscriptions and whether those may still come; under index_mu.
  std::mutex index_mu;
  Sublist sublist;
  std::unordered_map<std::uint64_t, std::unique_ptr<Subscription>> local_subs;
  std::uint64_t next_local = 1;
  std::atomic<bool> local_closed{false};  // also read without the lock, by publishes
  // Tells brokers apart in what a thread remembers of their indexes (an address can be reused).
  const std::uint64_t identity = NextIdentity();

  // Owned by the server thread from here on.
  std::unordered_map<Connection*, std::shared_ptr<Connection>> connections;
  std::vector<Connection*> to_flush;
  std::vector<std::shared_ptr<Connection>> paused_reads;
  std::vector<std::unique_ptr<Subscription>> graveyard;
  bool sweep_posted = false;
  PayloadBudget partial_payloads;
  asio::steady_timer give_back{io};
  bool give_back_armed = false;
  // After a connection is gone: the memory freed meanwhile goes back to the system, once for many closes.
  void GiveBackSoon();
  std::uint64_t next_client_id = 1;
  PickRandom queue_pick;

  // Reads the client again after a pause (see kReadPause), one pause for all the clients paused meanwhile.
  void PauseRead(std::shared_ptr<Connection> conn);
  bool pause_posted = false;
  void Accept();
  // Flushes every connection that has something queued; returns one that is still far behind, if any.
  Connection* FlushAll();
  // Whether what waits to be flushed is little; a flush posted behind the work already queued.
  bool QueuedSmall() const;
  void PostFlush();
  bool flush_posted = false;
  void Bury(std::unique_ptr<Subscription> sub);
  // Posts `task` unless the one posted before under the same flag has not run yet.
  template <typename F>
  void PostOnce(bool& posted, F task);
  // Delivers one publish to the subscribers of a match; from: the publishing connection, null for an
  // in-process client, whose subscribers inside the process (outside queue groups) it has served itself.
  // Whether anybody took it. Server thread only.
  bool Route(const MatchResult& match, Connection* from, std::string_view subject, std::string_view reply,
             std::size_t header_size, std::string_view data);
  std::string Info(std::uint64_t client_id, const std::string& client_ip) const;
};

class Connection : public ProtocolHandler, public std::enable_shared_from_this<Connection> {
  friend struct Server::Impl;

 public:
  Connection(Server::Impl& server, tcp::socket socket, std::uint64_t id)
      : server_(server),
        socket_(std::move(socket)),
        id_(id),
        parser_(*this, ParserLimits{server.options.max_control_line, server.options.max_payload,
                                    &server.partial_payloads}),
        read_buf_(new char[kReadSize]) {}

  // Greets the client; a refused client gets the error after the greeting and is closed.
  void Start(std::string_view refusal = {}) {
    std::error_code ec;
    socket_.set_option(tcp::no_delay(true), ec);
    socket_.non_blocking(true, ec);
    auto remote = socket_.remote_endpoint(ec);
    Queue(server_.Info(id_, ec ? std::string() : remote.address().to_string()));
    if (!refusal.empty()) {
      // The error follows the client's first bytes (or a short wait), not the greeting's own write: a
      // client that reads the greeting with one read could otherwise miss it.
      refusal_ = refusal;
      grace_.expires_after(kRefusalWait);
      grace_.async_wait([self = shared_from_this()](std::error_code ec) {
        if (!ec) self->Refuse();
      });
    }
    Flush();
    Read();
  }

  // Drops the connection now: its subscriptions leave the index and nothing more is sent.
  void Close() {
    if (dead_) return;
    dead_ = true;
    DropSubscriptions();
    std::error_code ec;
    grace_.cancel();
    stall_.cancel();
    trim_.cancel();
    WakeStalled();
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
    auto self = shared_from_this();
    asio::post(server_.io, [self] {
      self->server_.connections.erase(self.get());
      self->server_.GiveBackSoon();
    });
  }

  bool dead() const { return dead_; }
  bool echo() const { return opts_.echo; }
  std::size_t queued() const { return out_.size() - out_off_; }
  bool behind() const { return !dead_ && waiting_write_ && out_.size() - out_off_ > kStallAt; }
  bool cut() const { return cut_; }
  const ClientOptions& opts() const { return opts_; }

  // Appends bytes to send; a client whose backlog passes the limit is cut off as a slow consumer.
  void Queue(std::string_view bytes) {
    if (dead_ || cut_ || finished_) return;
    out_.append(bytes);
    AfterQueue();
  }

  void QueueMessage(const Subscription& sub, std::string_view subject, std::string_view reply,
                    std::size_t header_size, std::string_view data) {
    if (dead_ || cut_ || finished_) return;
    bool with_headers = header_size > 0 && opts_.headers;
    if (header_size > 0 && !opts_.headers) data.remove_prefix(header_size);
    // The frame is written in place, the buffer growing at most once: "MSG <subject> <sid> [<reply>]
    // <size>" or "HMSG <subject> <sid> [<reply>] <header size> <size>", the payload, each with CR LF.
    constexpr std::size_t kNumber = 20;
    const std::size_t most = 5 + subject.size() + 1 + sub.sid.size() + 1 + reply.size() + 1 +
                             2 * (kNumber + 1) + 2 + data.size() + 2;
    const std::size_t old = out_.size();
    out_.resize_and_overwrite(old + most, [&](char* p, std::size_t) {
      char* w = p + old;
      auto put = [&w](std::string_view v) {
        if (v.empty()) return;
        std::memcpy(w, v.data(), v.size());
        w += v.size();
      };
      put(with_headers ? "HMSG " : "MSG ");
      put(subject);
      *w++ = ' ';
      put(sub.sid);
      *w++ = ' ';
      if (!reply.empty()) {
        put(reply);
        *w++ = ' ';
      }
      if (with_headers) {
        w = std::to_chars(w, w + kNumber, header_size).ptr;
        *w++ = ' ';
      }
      w = std::to_chars(w, w + kNumber, data.size()).ptr;
      put(kCrLf);
      put(data);
      put(kCrLf);
      return static_cast<std::size_t>(w - p);
    });
    AfterQueue();
  }

  // Writes what is queued without blocking; the rest waits for the socket to become writable.
  void Flush() {
    in_flush_list_ = false;
    if (dead_ || waiting_write_) return;
    while (out_off_ < out_.size()) {
      std::error_code ec;
      std::size_t n = socket_.write_some(asio::buffer(out_.data() + out_off_, out_.size() - out_off_), ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) {
        waiting_write_ = true;
        socket_.async_wait(tcp::socket::wait_write, [self = shared_from_this()](std::error_code wec) {
          self->waiting_write_ = false;
          if (wec) return self->Close();
          self->Flush();
        });
        return;
      }
      if (ec) return Close();
      out_off_ += n;
      if (out_off_ < out_.size()) Compact();
      if (!stalled_.empty() && out_.size() - out_off_ <= kStallAt / 2) WakeStalled();
    }
    WakeStalled();
    out_.clear();
    out_off_ = 0;
    frame_off_ = 0;
    if (out_.capacity() > kKeptOutCapacity) TrimLater();
    if (closing_ && !finished_) {
      // Half-close and let the read side drain: closing with the client's bytes unread would reset
      // the connection and could throw away the error it has not read yet.
      finished_ = true;
      std::error_code ec;
      socket_.shutdown(tcp::socket::shutdown_send, ec);
    }
  }

  // ProtocolHandler.
  bool OnConnect(std::string_view json) override {
    if (!ApplyConnect(json, opts_)) return false;
    if (opts_.protocol < 0 || opts_.protocol > 1) {
      Queue("-ERR 'invalid client protocol'\r\n");
      return false;
    }
    if (opts_.no_responders && !opts_.headers) {
      Queue("-ERR 'no responders requires headers support'\r\n");
      return false;
    }
    parser_.set_headers(opts_.headers);
    if (opts_.verbose) Queue("+OK\r\n");
    return true;
  }
  bool OnInfo(std::string_view json) override { return IsAcceptableInfo(json); }
  bool OnPing() override {
    Queue("PONG\r\n");
    return true;
  }
  bool OnPong() override { return true; }
  bool OnClientError(std::string_view) override { return false; }

  bool OnSubscribe(std::string_view subject, std::string_view queue, std::string_view sid) override {
    if (subs_.find(std::string(sid)) != subs_.end()) {
      if (opts_.verbose) Queue("+OK\r\n");
      return true;
    }
    auto sub = std::make_unique<Subscription>();
    sub->conn = this;
    sub->subject = subject;
    sub->queue = queue;
    sub->sid = sid;
    bool inserted;
    {
      std::lock_guard lock(server_.index_mu);
      inserted = server_.sublist.Insert(sub.get());
    }
    if (!inserted) {
      Queue("-ERR 'Invalid Subject'\r\n");
      return true;
    }
    subs_.emplace(sub->sid, std::move(sub));
    if (opts_.verbose) Queue("+OK\r\n");
    return true;
  }

  bool OnUnsubscribe(std::string_view sid, std::int64_t max) override {
    auto it = subs_.find(std::string(sid));
    bool remove = false;
    if (it != subs_.end()) {
      Subscription& sub = *it->second;
      if (max > 0 && static_cast<std::uint64_t>(max) > sub.delivered) {
        sub.max = static_cast<std::uint64_t>(max);
      } else {
        remove = true;
      }
    }
    if (opts_.verbose) Queue("+OK\r\n");
    if (remove) Unsubscribe(it->second.get());
    return true;
  }

  bool OnPublish(std::string_view subject, std::string_view reply, std::size_t header_size,
                 std::string_view data) override {
    if (opts_.pedantic && !IsValidLiteralSubject(subject)) Queue("-ERR 'Invalid Publish Subject'\r\n");
    if (!reply.empty() && HasReservedReplyPrefix(reply)) {
      std::string err = "-ERR 'Permissions Violation for Publish with Reply of \"";
      err.append(reply).append("\"'\r\n");
      Queue(err);
      return true;
    }
    if (opts_.verbose) Queue("+OK\r\n");
    ++publishes_;
    // A publisher mostly repeats its subject: the last match is kept while the index is unchanged. The
    // kept result also stays alive while delivering changes the index (a subscription reaching its
    // maximum is removed).
    {
      std::lock_guard lock(server_.index_mu);
      if (!match_ || match_generation_ != server_.sublist.generation() || match_subject_ != subject) {
        match_ = server_.sublist.Match(subject);
        match_generation_ = server_.sublist.generation();
        match_subject_.assign(subject);
      }
    }
    // Publishing never nests, so match_ stays put meanwhile; subscriptions removed since stay alive
    // until the graveyard is swept, after this handler.
    bool delivered = server_.Route(*match_, this, subject, reply, header_size, data);
    if (!delivered && !reply.empty() && opts_.headers && opts_.no_responders) SendNoResponders(reply);
    return !dead_;
  }

 private:
  void AfterQueue() {
    if (out_.size() - out_off_ > server_.options.max_pending) {
      CutSlowConsumer();
      return;
    }
    if (!in_flush_list_) {
      in_flush_list_ = true;
      server_.to_flush.push_back(this);
    }
  }

  void DropSubscriptions() {
    {
      std::lock_guard lock(server_.index_mu);
      for (auto& [sid, sub] : subs_) {
        sub->removed = true;
        server_.sublist.Remove(sub.get());
      }
    }
    for (auto& [sid, sub] : subs_) server_.Bury(std::move(sub));
    subs_.clear();
  }

  // Drops from the front of the queue the whole frames already written, so a reader that keeps up only
  // partly does not make the buffer grow without end.
  void Compact() {
    while (frame_off_ < out_off_) {
      std::size_t end = FrameEnd(out_, frame_off_);
      if (end == std::string::npos || end > out_off_) break;
      frame_off_ = end;
    }
    if (frame_off_ < kReadSize || frame_off_ < out_.size() / 2) return;
    out_.erase(0, frame_off_);
    out_off_ -= frame_off_;
    frame_off_ = 0;
  }

  // The client cannot take what it is sent: its subscriptions stop at once, what is queued and not begun
  // is dropped, it is told "Slow Consumer" once the frame being written is complete, and it is closed
  // when that is written or after a short grace, whichever comes first.
  void CutSlowConsumer() {
    cut_ = true;
    DropSubscriptions();
    std::size_t keep = frame_off_;
    while (keep < out_off_) {
      std::size_t end = FrameEnd(out_, keep);
      if (end == std::string::npos) break;
      keep = end;
    }
    if (keep < out_off_) keep = out_off_;  // cannot happen with our own framing; never unsend bytes
    out_.resize(keep);
    out_.append("-ERR 'Slow Consumer'\r\n");
    out_.shrink_to_fit();
    CloseAfterFlush();
  }

  void Refuse() {
    Queue(refusal_);
    refusal_.clear();
    CloseAfterFlush();
    server_.FlushAll();
  }

  void CloseAfterFlush() {
    if (closing_) return;
    closing_ = true;
    grace_.expires_after(kCutGrace);
    grace_.async_wait([self = shared_from_this()](std::error_code ec) {
      if (!ec) self->Close();
    });
    if (!in_flush_list_) {
      in_flush_list_ = true;
      server_.to_flush.push_back(this);
    }
  }

  void SendNoResponders(std::string_view reply) {
    std::shared_ptr<const MatchResult> match;
    {
      std::lock_guard lock(server_.index_mu);
      match = server_.sublist.Match(reply);
    }
    for (Subscription* sub : match->plain) {
      if (sub->conn != this || sub->removed) continue;
      std::string line = "HMSG ";
      line.append(reply).append(" ").append(sub->sid).append(" 16 16\r\n");
      line.append(kNoResponders).append(kCrLf);
      Queue(line);
      return;
    }
  }

  void Unsubscribe(Subscription* sub) {
    auto it = subs_.find(sub->sid);
    if (it == subs_.end() || it->second.get() != sub) return;
    sub->removed = true;
    {
      std::lock_guard lock(server_.index_mu);
      server_.sublist.Remove(sub);
    }
    server_.Bury(std::move(it->second));
    subs_.erase(it);
  }

  // A large buffer is let go only once the connection has stayed drained for a while: a busy client
  // would otherwise have it freed and grown again, page by page, with every burst.
  void TrimLater() {
    if (trim_armed_) return;
    trim_armed_ = true;
    trim_.expires_after(kTrimAfter);
    trim_.async_wait([self = shared_from_this()](std::error_code ec) {
      self->trim_armed_ = false;
      if (ec || self->dead_ || self->out_.capacity() <= kKeptOutCapacity) return;
      if (self->out_.empty()) {
        std::string().swap(self->out_);
      } else {
        self->TrimLater();
      }
    });
  }

  void WakeStalled() {
    if (stalled_.empty()) return;
    auto readers = std::move(stalled_);
    stalled_.clear();
    for (auto& weak : readers) {
      if (auto reader = weak.lock()) reader->Resume();
    }
  }

  // Pauses reading until `behind` has caught up or the pause has lasted its longest.
  void StallOn(Connection& behind) {
    paused_ = true;
    behind.stalled_.push_back(weak_from_this());
    stall_.expires_after(kStallMax);
    stall_.async_wait([self = shared_from_this()](std::error_code ec) {
      if (!ec) self->Resume();
    });
  }

  void Resume() {
    if (!paused_ || dead_) return;
    paused_ = false;
    stall_.cancel();
    Read();
  }

  void Read() {
    read_armed_ = std::chrono::steady_clock::now();
    socket_.async_read_some(
        asio::buffer(read_buf_.get(), kReadSize),
        [self = shared_from_this()](std::error_code ec, std::size_t n) { self->OnRead(ec, n); });
  }

  void OnRead(std::error_code ec, std::size_t n) {
    if (dead_) return;
    if (ec) {
      Close();
      server_.FlushAll();
      return;
    }
    if (!refusal_.empty()) Refuse();
    if (closing_) return Read();  // draining until the client goes or the grace ends
    publishes_ = 0;
    auto err = parser_.Feed(read_buf_.get(), n);
    if (err && !dead_) {
      if (!err->reply.empty()) Queue(err->reply + "\r\n");
      CloseAfterFlush();
    }
    // A client whose bytes came soon after we began to read is streaming message by message: read on
    // first and write out once the reads already here are taken, so subscribers get one write for
    // several messages. A lone message (a request, say) is written out at once.
    const bool streaming = std::chrono::steady_clock::now() - read_armed_ < kStreamGap;
    ++reads_;
    if (read_paused_) {
      read_paused_ = false;
      if (publishes_ <= 1) pause_after_ = reads_ + kNoPauseReads;
    }
    if (!streaming) {
      streak_ = 0;
      streamer_ = false;
    } else if (!streamer_) {
      streak_ = n < kCoalesceBelow ? streak_ + 1 : 0;
      streamer_ = streak_ >= kPauseStreak;
    }
    // A read that filled the buffer leaves more waiting: that is read at once.
    const bool pause_now = streamer_ && n < kReadSize;
    if (!dead_ && !closing_ && pause_now && reads_ >= pause_after_) {
      Connection* behind = server_.FlushAll();
      if (dead_) return;
      if (behind && behind != this) return StallOn(*behind);
      read_paused_ = true;
      server_.PauseRead(shared_from_this());
      return;
    }
    if (!dead_ && !closing_ && streaming && n < kCoalesceBelow && server_.QueuedSmall()) {
      Read();
      server_.PostFlush();
      return;
    }
    Connection* behind = server_.FlushAll();
    if (dead_) return;
    if (behind && behind != this && !closing_)
      StallOn(*behind);
    else
      Read();
  }

  Server::Impl& server_;
  tcp::socket socket_;
  std::uint64_t id_;
  Parser parser_;
  ClientOptions opts_;
  std::unique_ptr<char[]> read_buf_;
  std::string out_;
  std::size_t out_off_ = 0;    // bytes of out_ already written
  std::size_t frame_off_ = 0;  // a frame boundary at or before out_off_
  asio::steady_timer grace_{server_.io};
  asio::steady_timer stall_{server_.io};
  asio::steady_timer trim_{server_.io};
  bool trim_armed_ = false;
  std::chrono::steady_clock::time_point read_armed_;  // when the last read of this client began
  std::uint64_t reads_ = 0;                           // reads completed
  std::size_t publishes_ = 0;                         // messages in the last read
  int streak_ = 0;                                    // small streaming reads in a row
  bool streamer_ = false;                             // writes message by message: read in pauses
  std::uint64_t pause_after_ = 0;                     // no read pause before this many reads
  bool read_paused_ = false;                          // the read under way follows a pause
  bool paused_ = false;                               // reading paused for a subscriber behind
  std::vector<std::weak_ptr<Connection>> stalled_;    // publishers paused until this one catches up
  std::string refusal_;  // the error a refused client is sent before it is closed
  bool cut_ = false;     // cut as a slow consumer: nothing more is queued
  bool waiting_write_ = false;
  bool in_flush_list_ = false;
  bool closing_ = false;   // close once everything queued is written
  bool finished_ = false;  // everything is written and the send side is shut
  bool dead_ = false;
  std::unordered_map<std::string, std::unique_ptr<Subscription>> subs_;
  std::shared_ptr<const MatchResult> match_;  // the last subject this client published to, matched
  std::uint64_t match_generation_ = 0;
  std::string match_subject_;
};

namespace {

bool Eligible(const Subscription& sub, const Connection* from) {
  if (sub.local) return true;  // its sink drops what comes after it was closed
  if (sub.removed) return false;
  return !sub.conn->dead() && !sub.conn->cut() && (!from || from->echo() || sub.conn != from);
}

}  // namespace

bool Server::Impl::Route(const MatchResult& match, Connection* from, std::string_view subject,
                         std::string_view reply, std::size_t header_size, std::string_view data) {
  auto deliver = [&](Subscription& sub) {
    if (!Eligible(sub, from)) return false;
    if (sub.local) {
      sub.local->Deliver(subject, reply, header_size > 0 ? data.substr(header_size) : data, std::nullopt);
      return true;
    }
    ++sub.delivered;
    if (sub.max > 0 && sub.delivered > sub.max) {
      sub.conn->Unsubscribe(&sub);
      return false;
    }
    sub.conn->QueueMessage(sub, subject, reply, header_size, data);
    if (sub.max > 0 && sub.delivered == sub.max) sub.conn->Unsubscribe(&sub);
    return true;
  };
  bool delivered = false;
  for (Subscription* sub : match.plain) {
    if (!from && sub->local) continue;  // the in-process publisher has served these
    delivered |= deliver(*sub);
  }
  for (const auto& group : match.queues) {
    std::size_t start = queue_pick.Below(group.size());
    for (std::size_t k = 0; k < group.size(); ++k) {
      Subscription* sub = group[(start + k) % group.size()];
      if (!Eligible(*sub, from)) continue;
      delivered |= deliver(*sub);
      break;
    }
  }
  return delivered;
}

std::string Server::Impl::Info(std::uint64_t client_id, const std::string& client_ip) const {
  std::string s = "INFO {\"server_id\":\"" + server_id + "\",\"server_name\":\"" + server_id +
                  "\",\"version\":\"2.9.0\",\"proto\":1,\"host\":\"" + options.host +
                  "\",\"port\":" + std::to_string(port) +
                  ",\"headers\":true,\"max_payload\":" + std::to_string(options.max_payload) +
                  ",\"client_id\":" + std::to_string(client_id) + ",\"client_ip\":\"" + client_ip + "\"}\r\n";
  return s;
}

template <typename F>
void Server::Impl::PostOnce(bool& posted, F task) {
  if (posted) return;
  posted = true;
  asio::post(io, [&posted, task = std::move(task)] {
    posted = false;
    task();
  });
}

void Server::Impl::GiveBackSoon() {
  if (give_back_armed) return;
  give_back_armed = true;
  give_back.expires_after(kGiveBackAfter);
  give_back.async_wait([this](std::error_code ec) {
    give_back_armed = false;
    if (!ec) platform::ReturnFreeMemory();
  });
}

void Server::Impl::Bury(std::unique_ptr<Subscription> sub) {
  graveyard.push_back(std::move(sub));
  PostOnce(sweep_posted, [this] { graveyard.clear(); });
}

bool Server::Impl::QueuedSmall() const {
  if (to_flush.empty() || to_flush.size() > 8) return false;
  for (Connection* c : to_flush) {
    if (c->queued() >= kCoalesceBelow) return false;
  }
  return true;
}

void Server::Impl::PostFlush() {
  PostOnce(flush_posted, [this] { FlushAll(); });
}

Connection* Server::Impl::FlushAll() {
  // Flushing can close a connection, which never adds to the list, so plain iteration is safe.
  Connection* behind = nullptr;
  for (std::size_t i = 0; i < to_flush.size(); ++i) {
    to_flush[i]->Flush();
    if (!behind && to_flush[i]->behind()) behind = to_flush[i];
  }
  to_flush.clear();
  return behind;
}

void Server::Impl::PauseRead(std::shared_ptr<Connection> conn) {
  paused_reads.push_back(std::move(conn));
  // Behind everything ready now, so that is served (and flushed) first; what the paused clients write
  // meanwhile waits in their sockets for the next read.
  PostOnce(pause_posted, [this] {
    platform::SleepShort(kReadPause);
    auto readers = std::move(paused_reads);
    paused_reads.clear();
    for (auto& c : readers) {
      if (!c->dead()) c->Read();
    }
  });
}

void Server::Impl::Accept() {
  acceptor.async_accept([this](std::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (!ec) {
      platform::SetCloseOnExec(socket.native_handle());
      bool allowed = true;
      if (options.check_peer_user) {
        std::error_code lec, rec;
        auto local = socket.local_endpoint(lec);
        auto remote = socket.remote_endpoint(rec);
        allowed = false;
        if (!lec && !rec) {
          auto uid = platform::PeerUid({local.address().to_string(), local.port()},
                                       {remote.address().to_string(), remote.port()});
          allowed = uid && *uid == platform::CurrentUserId();
        }
      }
      if (allowed) {
        bool full = connections.size() >= options.max_connections;
        auto conn = std::make_shared<Connection>(*this, std::move(socket), next_client_id++);
        connections.emplace(conn.get(), conn);
        conn->Start(full ? "-ERR 'maximum connections exceeded'\r\n" : "");
        FlushAll();
      } else {
        std::error_code cec;
        socket.close(cec);
      }
    }
    Accept();
  });
}

namespace {

// The brokers of this process by port, for the clients inside it.
std::mutex g_running_mu;
std::unordered_map<int, std::weak_ptr<Server::Impl>> g_running;

}  // namespace

struct LocalPort::Impl {
  std::shared_ptr<Server::Impl> server;
};

Result<std::uint64_t> LocalPort::Subscribe(std::string_view subject, std::shared_ptr<LocalSink> sink) {
  Server::Impl& server = *impl_->server;
  auto sub = std::make_unique<Subscription>();
  sub->local = std::move(sink);
  sub->subject = subject;
  std::lock_guard lock(server.index_mu);
  if (server.local_closed) return Fail("nats: connection closed");
  if (!server.sublist.Insert(sub.get())) return Fail("nats: invalid subject");
  std::uint64_t handle = server.next_local++;
  server.local_subs.emplace(handle, std::move(sub));
  return handle;
}

void LocalPort::Unsubscribe(std::uint64_t handle) {
  std::shared_ptr<Server::Impl> server = impl_->server;
  std::unique_ptr<Subscription> sub;
  {
    std::lock_guard lock(server->index_mu);
    auto it = server->local_subs.find(handle);
    if (it == server->local_subs.end()) return;
    sub = std::move(it->second);
    server->local_subs.erase(it);
    sub->removed = true;
    server->sublist.Remove(sub.get());
  }
  // The server thread may be delivering to it from a match it holds: it is freed there, after that.
  std::shared_ptr<Subscription> dead(std::move(sub));
  asio::post(server->io, [dead] {});
}

namespace {

// What one thread has matched for its in-process publishes since the index last changed, by subject. A
// flow's nodes publish on a few subjects each, from every worker thread: without this, each publish
// would queue on the index lock behind the others.
struct LocalRoute {
  std::vector<std::shared_ptr<LocalSink>> sinks;
  bool remote = false;  // clients on sockets or queue groups are interested too
};
struct LocalRoutes {
  std::uint64_t broker = 0;
  std::uint64_t generation = 0;
  std::unordered_map<std::string, LocalRoute, SubjectHash, std::equal_to<>> by_subject;
  bool serving = false;  // a sink publishing as it is served finds the routes in use and passes them by
};
constexpr std::size_t kMostRoutes = 256;
constexpr std::string_view kInboxPrefix = "_INBOX.";  // replies: each subject is used once

// Under the index lock: who is interested in the subject; returns the generation it holds for.
std::uint64_t MatchLocal(Sublist& sublist, std::string_view subject, LocalRoute& route) {
  auto match = sublist.Match(subject);
  route.sinks.clear();
  route.remote = !match->queues.empty();
  for (Subscription* sub : match->plain) {
    if (!sub->local) {
      route.remote = true;
    } else {
      route.sinks.push_back(sub->local);
    }
  }
  return sublist.generation();
}

}  // namespace

Result<void> LocalPort::Publish(std::string_view subject, std::string_view reply, std::string_view data,
                                std::optional<std::string_view> plain) {
  return Publish(subject, reply, data, plain, nullptr, nullptr);
}

Result<void> LocalPort::PublishPlain(std::string_view subject, std::string_view reply, std::string_view plain,
                                     const Packer& pack, std::string* owner) {
  // Deflate's stored blocks add 5 bytes to each 65,535 and gzip 18 in all, so a text this far below the
  // maximum cannot pack to more than it; a larger one is packed first and checked as Publish checks it.
  std::size_t most = impl_->server->options.max_payload;
  if (plain.size() > most / 2 || most - plain.size() < plain.size() / 1024 + 256) {
    auto data = pack(plain);
    if (!data) return std::unexpected(data.error());
    return Publish(subject, reply, *data, plain, nullptr, owner);
  }
  return Publish(subject, reply, {}, plain, &pack, owner);
}

Result<void> LocalPort::Publish(std::string_view subject, std::string_view reply, std::string_view data,
                                std::optional<std::string_view> plain, const Packer* pack,
                                std::string* owner) {
  Server::Impl& server = *impl_->server;
  if (data.size() > server.options.max_payload) return Fail("nats: maximum payload exceeded");
  if (server.local_closed.load(std::memory_order_acquire)) return Fail("nats: connection closed");
  thread_local LocalRoutes routes;
  LocalRoute uncached;
  const LocalRoute* route = nullptr;
  if (!routes.serving) {
    // A generation seen before means no subscription has come or gone since: what was matched then
    // holds. A change under way and not yet counted is one this publish comes before.
    if (routes.broker != server.identity || routes.generation != server.sublist.generation()) {
      routes.by_subject.clear();
      routes.broker = server.identity;
      routes.generation = 0;
    }
    if (auto it = routes.by_subject.find(subject); it != routes.by_subject.end()) route = &it->second;
  }
  if (!route) {
    // The sinks are taken under the lock and served after it: serving can wake a thread, which must
    // not hold up every other publisher.
    std::uint64_t generation = 0;
    {
      std::lock_guard lock(server.index_mu);
      if (server.local_closed) return Fail("nats: connection closed");
      generation = MatchLocal(server.sublist, subject, uncached);
    }
    route = &uncached;
    if (!routes.serving && !subject.starts_with(kInboxPrefix)) {
      if (routes.generation != generation) {
        routes.by_subject.clear();
        routes.generation = generation;
      }
      if (routes.by_subject.size() < kMostRoutes) {
        route = &routes.by_subject.emplace(std::string(subject), std::move(uncached)).first->second;
      }
    }
  }
  bool remote = route->remote;
  struct Serving {
    bool& flag;
    bool outer = !flag;
    ~Serving() {
      if (outer) flag = false;
    }
  } serving{routes.serving};
  routes.serving = true;
  // With a packer, data is made when the first subscriber needs it.
  std::string packed;
  bool have_data = pack == nullptr;
  auto need_data = [&]() -> Result<void> {
    if (have_data) return {};
    auto made = (*pack)(*plain);
    if (!made) return std::unexpected(made.error());
    packed = std::move(*made);
    data = packed;
    have_data = true;
    return {};
  };
  // The last sink may take the publisher's string when nothing after it reads plain (no socket client).
  const std::size_t sinks = route->sinks.size();
  const bool give = owner != nullptr && !remote;
  for (std::size_t i = 0; i < sinks; ++i) {
    LocalSink& sink = *route->sinks[i];
    std::string_view sink_data;
    if (have_data || !sink.TakesPlainAlone(plain->size())) {
      if (auto made = need_data(); !made) return made;
      sink_data = data;
    }
    if (give && i + 1 == sinks) {
      sink.DeliverTaking(subject, reply, sink_data, *owner);
      break;
    }
    sink.Deliver(subject, reply, sink_data, plain);
  }
  if (!remote) return {};
  if (auto made = need_data(); !made) return made;
  // Clients on sockets are served by the server thread, which matches again: what changed in between
  // is what a publish arriving a moment later would have met.
  // The task holds the state weakly: a task the stopped server never runs must not keep it alive.
  asio::post(server.io, [weak = std::weak_ptr<Server::Impl>(impl_->server), subject = std::string(subject),
                         reply = std::string(reply), data = std::string(data)] {
    auto srv = weak.lock();
    if (!srv) return;
    std::shared_ptr<const MatchResult> match;
    {
      std::lock_guard lock(srv->index_mu);
      match = srv->sublist.Match(subject);
    }
    srv->Route(*match, nullptr, subject, reply, 0, data);
    srv->FlushAll();
  });
  return {};
}

std::size_t LocalPort::max_payload() const { return impl_->server->options.max_payload; }

bool LocalPort::open() const {
  std::lock_guard lock(impl_->server->index_mu);
  return !impl_->server->local_closed;
}

std::shared_ptr<LocalPort> Server::Local() {
  return std::make_shared<LocalPort>(std::make_shared<LocalPort::Impl>(LocalPort::Impl{impl_}));
}

std::shared_ptr<LocalPort> Server::InProcess(std::string_view host, int port) {
  std::shared_ptr<Impl> impl;
  {
    std::lock_guard lock(g_running_mu);
    auto it = g_running.find(port);
    if (it != g_running.end()) impl = it->second.lock();
  }
  if (!impl || impl->options.host != host) return nullptr;
  std::lock_guard lock(impl->index_mu);
  if (impl->local_closed) return nullptr;
  return std::make_shared<LocalPort>(std::make_shared<LocalPort::Impl>(LocalPort::Impl{impl}));
}

Server::Server(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<Server>> Server::Start(Options options) {
  auto impl = std::make_shared<Impl>();
  impl->options = std::move(options);
  impl->partial_payloads.set_limit(impl->options.max_partial_payloads);
  std::error_code ec;
  auto address = asio::ip::make_address(impl->options.host, ec);
  if (ec) return Fail("broker: not a numeric listen address: " + impl->options.host);
  if (impl->options.port < 0 || impl->options.port > 65535) return Fail("broker: bad port");
  tcp::endpoint endpoint(address, static_cast<unsigned short>(impl->options.port));
  auto& acc = impl->acceptor;
  acc.open(endpoint.protocol(), ec);
  if (!ec) platform::SetCloseOnExec(acc.native_handle());
  if (!ec) acc.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acc.bind(endpoint, ec);
  if (!ec) acc.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    return Fail("broker: cannot listen on " + impl->options.host + ":" + std::to_string(impl->options.port) +
                ": " + ec.message());
  }
  impl->port = acc.local_endpoint().port();
  Impl* raw = impl.get();
  raw->Accept();
  asio::post(raw->io, [raw] {
    std::lock_guard lock(raw->mu);
    raw->ready = true;
    raw->cv.notify_all();
  });
  raw->thread = std::thread([raw] {
    auto guard = asio::make_work_guard(raw->io);
    raw->io.run();
  });
  {
    std::lock_guard lock(g_running_mu);
    g_running[impl->port] = impl;
  }
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

bool Server::WaitReady(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->ready && !impl_->stopped; });
}

int Server::port() const { return impl_->port; }

void Server::Shutdown() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopped) return;
    impl_->stopped = true;
  }
  {
    std::lock_guard lock(g_running_mu);
    auto it = g_running.find(impl_->port);
    if (it != g_running.end() && it->second.lock() == impl_) g_running.erase(it);
  }
  std::unordered_map<std::uint64_t, std::unique_ptr<Subscription>> locals;
  {
    std::lock_guard lock(impl_->index_mu);
    impl_->local_closed = true;
    for (auto& [h, sub] : impl_->local_subs) {
      sub->removed = true;
      impl_->sublist.Remove(sub.get());
    }
    locals.swap(impl_->local_subs);
  }
  Impl* raw = impl_.get();
  asio::post(raw->io, [raw] {
    std::error_code ec;
    raw->acceptor.close(ec);
    std::vector<std::shared_ptr<Connection>> all;
    for (auto& [p, c] : raw->connections) all.push_back(c);
    for (auto& c : all) c->Close();
    raw->io.stop();
  });
  if (raw->thread.joinable()) raw->thread.join();
  raw->connections.clear();
  raw->paused_reads.clear();
  raw->graveyard.clear();
  locals.clear();  // the server thread, which could hold matches, has ended
}

Server::~Server() { Shutdown(); }

}  // namespace kv::messaging::broker
