// The IMAP client over Boost.Asio with OpenSSL. Each operation starts one asynchronous step and runs the
// connection's own io_context on the calling thread until the step ends, its time-out passes or the flow
// stops (the stop guard posts a close to the same io_context).
#include "nodes/mail/imap_client.h"

#include <fmt/format.h>
#include <openssl/ssl.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <charconv>
#include <deque>
#include <mutex>

#include "nodes/mail/stop_guard.h"

namespace kv::nodes::mail::imap {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Turns each client call into one tagged command over TLS and blocks the calling thread until that
// command's completion line. A call goes through Exec, which encodes the command, writes it and
// loops on Read; Read pulls bytes through the reader and queues whole responses in pending.
// Untagged responses go to the calling method's callback, which picks out what it needs. All
// methods share one Impl, whose failed text marks the connection as finished: once set, it stays,
// and later commands return it without touching the socket. DialTLS must succeed first, since it
// is what creates a Client.
std::mutex g_timeouts_mu;
Timeouts g_timeouts;

// The whole string must be digits: "12x", "-1", "" and 4294967296 all give nullopt, so a malformed
// number is never read as a shorter or wrapped one.
std::optional<std::uint32_t> ParseU32(std::string_view s) {
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Leaves code empty, which lets a caller tell this failure from a server refusal that carried a
// response code.
std::unexpected<CommandError> Broken(std::string text) {
  return std::unexpected(CommandError{std::move(text), ""});
}

}  // namespace

Timeouts GetTimeouts() {
  std::lock_guard lock(g_timeouts_mu);
  return g_timeouts;
}

void SetTimeouts(Timeouts t) {
  std::lock_guard lock(g_timeouts_mu);
  g_timeouts = t;
}

// Order is kept and nothing is sorted or merged: only a neighbour exactly one higher extends a
// run, so 5,4,4 stays "5,4,4". An empty input gives an empty string, which is no valid set to
// send.
std::string SequenceSet(const std::vector<std::uint32_t>& nums) {
  std::string out;
  for (std::size_t i = 0; i < nums.size();) {
    std::size_t j = i;
    while (j + 1 < nums.size() && nums[j + 1] == nums[j] + 1) ++j;
    if (!out.empty()) out += ',';
    out += std::to_string(nums[i]);
    if (j > i) out += ":" + std::to_string(nums[j]);
    i = j + 1;
  }
  return out;
}

// Connection state, used by one thread at a time; the stop callback only posts work to io and
// leaves the closing to the thread that runs it.
struct Client::Impl {
  asio::io_context io;
  ssl::context ctx{ssl::context::tls_client};
  ssl::stream<tcp::socket> stream{io, ctx};
  // Copied once per connection, so SetTimeouts affects only connections made later.
  Timeouts timeouts = GetTimeouts();
  ResponseReader reader;
  // Complete responses not yet handed out; one network read can finish several.
  std::deque<Response> pending;
  std::string failed;  // set once the connection is unusable
  // The text of the server's last BYE, kept so that a following end of stream can be reported with
  // the server's own reason.
  std::string bye;
  unsigned tag_n = 0;
  // Declared last and therefore destroyed first, while io and stream, which its callback uses,
  // still exist.
  StopGuard guard{[this] { asio::post(io, [this] { CloseSocket(); }); }};

  void CloseSocket() {
    error_code ec;
    stream.lowest_layer().close(ec);
  }

  // Runs one asynchronous step; the step's start function gets the completion handler.
  template <class Start>
  error_code Run(Start start, std::chrono::milliseconds limit, std::size_t* n = nullptr) {
    // Without this check a stop that came between two steps would go unnoticed until the next step
    // had started its work.
    if (guard.stopped()) return asio::error::operation_aborted;
    bool done = false;
    error_code result;
    // The default for k lets the same handler serve operations that report only an error and those
    // that also report a byte count.
    start([&](error_code ec, std::size_t k = 0) {
      done = true;
      result = ec;
      if (n) *n = k;
    });
    // An io_context that ran out of work stays stopped, and run_for would return at once without
    // this restart.
    io.restart();
    io.run_for(limit);
    // Closing the socket makes the outstanding operation complete with an error. The second run
    // waits for that completion, because the handler refers to done, result and n in this frame
    // and the operation may still use the caller's buffer. The aborted result is then replaced by
    // timed_out.
    if (!done) {
      CloseSocket();
      io.restart();
      io.run();
      return asio::error::timed_out;
    }
    return result;
  }

  std::string Failure(std::string_view what, const error_code& ec) {
    std::string text;
    // Tested first because a stop closes the socket, and the error code then shows only an aborted
    // operation.
    if (guard.stopped()) {
      text = "imap: stopped because the flow stopped";
    } else if (ec == asio::error::timed_out) {
      // TLS reports stream_truncated when the peer drops the connection without a TLS close
      // message; it is treated like a plain end of stream.
      text = fmt::format("imap: {}: i/o timeout", what);
    } else if (ec == asio::error::eof || ec == ssl::error::stream_truncated) {
      text = bye.empty() ? fmt::format("imap: {}: connection closed by the server", what)
                         : fmt::format("imap: connection closed by the server: {}", bye);
    } else {
      text = fmt::format("imap: {}: {}", what, ec.message());
    }
    Fail(text);
    return text;
  }
  void Fail(const std::string& text) {
    // Keeps the first cause: the errors that follow from closing the socket, or a later Close, do
    // not overwrite it.
    if (failed.empty()) failed = text;
    CloseSocket();
  }

  Result<void> Write(std::string_view data) {
    // The namespace is spelled out because the member Fail hides the free function here.
    if (!failed.empty()) return kv::Fail(failed);
    auto ec = Run([&](auto h) { asio::async_write(stream, asio::buffer(data.data(), data.size()), h); },
                  timeouts.io);
    if (ec) return kv::Fail(Failure("write", ec));
    return {};
  }

  Result<Response> Read() {
    // The io limit applies to each wait, not to the whole response, so a large body may take
    // longer than the limit as long as bytes keep coming.
    while (pending.empty()) {
      if (!failed.empty()) return kv::Fail(failed);
      char buf[64 * 1024];
      std::size_t n = 0;
      auto ec = Run([&](auto h) { stream.async_read_some(asio::buffer(buf), h); }, timeouts.io, &n);
      if (ec) return kv::Fail(Failure("read", ec));
      std::vector<Response> got;
      // A framing error ends the connection, since the start of the next response can no longer be
      // found.
      if (auto r = reader.Feed(std::string_view(buf, n), got); !r) {
        Fail(r.error().text);
        return std::unexpected(r.error());
      }
      for (auto& g : got) pending.push_back(std::move(g));
    }
    Response r = std::move(pending.front());
    pending.pop_front();
    return r;
  }

  // Sends one command and reads to its tagged completion; untagged responses go to on_untagged, whose
  // failure ends the connection.
  std::expected<void, CommandError> Exec(std::string_view name, const std::vector<Arg>& args,
                                         const std::function<Result<void>(const Response&)>& on_untagged) {
    if (!failed.empty()) return Broken(failed);
    std::string tag = "a" + std::to_string(++tag_n);
    // Encoding comes before any write, so a rejected argument leaves the connection usable; only
    // the tag number is used up.
    auto wire = EncodeCommand(tag, name, args);
    if (!wire) return Broken(wire.error().text);
    if (auto w = Write(wire->texts[0]); !w) return Broken(w.error().text);
    std::size_t next = 0;  // the next literal to send
    for (;;) {
      auto r = Read();
      if (!r) return Broken(r.error().text);
      const std::string& line = r->lines[0];
      if (line.starts_with("+")) {
        // A command with k literals has k+1 texts. Each "+" releases one literal and the text
        // after it, which ends either in the next literal's marker or in the command's line end.
        if (next >= wire->literals.size()) continue;  // not ours to answer
        if (auto w = Write(wire->literals[next]); !w) return Broken(w.error().text);
        if (auto w = Write(wire->texts[next + 1]); !w) return Broken(w.error().text);
        ++next;
        continue;
      }
      // The space is part of the match so that tag "a1" does not accept the completion of "a10".
      if (line.starts_with(tag + " ")) return Completion(std::string_view(line).substr(tag.size() + 1));
      // The text starts at byte 6, after "* BYE "; the min covers a bare "* BYE" of 5 bytes, where
      // substr(6) would throw.
      if (line.starts_with("* BYE")) bye = line.substr(std::min<std::size_t>(6, line.size()));
      if (on_untagged) {
        if (auto u = on_untagged(*r); !u) {
          // The rest of the command's responses is still on its way, so the connection is closed
          // rather than left with unread data that the next command would receive.
          Fail(u.error().text);
          return std::unexpected(CommandError{u.error().text, "CALLBACK"});
        }
      }
    }
  }

  // Splits status, response code and text. "NO [BADCHARSET (UTF-8)] not supported" gives code
  // "BADCHARSET" and text "not supported"; with no text left, the status word itself becomes the
  // text. Any status other than OK is a failure.
  static std::expected<void, CommandError> Completion(std::string_view rest) {
    auto sp = rest.find(' ');
    std::string status(rest.substr(0, sp));
    std::string_view text = sp == std::string_view::npos ? std::string_view() : rest.substr(sp + 1);
    for (auto& c : status) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (status == "OK") return {};
    CommandError e;
    if (text.starts_with('[')) {
      auto close = text.find(']');
      auto code = text.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
      e.code = std::string(code.substr(0, code.find(' ')));
      text = close == std::string_view::npos ? std::string_view() : text.substr(close + 1);
      while (text.starts_with(' ')) text.remove_prefix(1);
    }
    e.text = text.empty() ? status : std::string(text);
    return std::unexpected(std::move(e));
  }
};

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::~Client() { Close(); }

// Name lookup, TCP connect and TLS handshake each get the full connect limit, so with the default
// of 30 s they may take 90 s together; the greeting then falls under the io limit. On any failure
// impl goes out of scope and takes the socket with it.
Result<std::unique_ptr<Client>> Client::DialTLS(const std::string& host, std::uint16_t port) {
  auto impl = std::make_unique<Impl>();
  auto& m = *impl;
  std::string addr = fmt::format("{}:{}", host, port);
  m.ctx.set_default_verify_paths();  // honours SSL_CERT_FILE and SSL_CERT_DIR
  // Chain and host name are separate checks: without the callback, a valid certificate issued for
  // another host would be accepted. Both must be set before the handshake.
  m.stream.set_verify_mode(ssl::verify_peer);
  m.stream.set_verify_callback(ssl::host_name_verification(host));
  error_code ec;
  // TLS server names must be host names, so the extension is set only when host does not parse as
  // an IP address.
  asio::ip::make_address(host, ec);
  if (ec && !SSL_set_tlsext_host_name(m.stream.native_handle(), host.c_str()))
    return Fail("dial tcp " + addr + ": cannot set the TLS server name");

  tcp::resolver resolver(m.io);
  tcp::resolver::results_type endpoints;
  ec = m.Run(
      [&](auto h) {
        resolver.async_resolve(host, std::to_string(port),
                               [&, h](error_code e, tcp::resolver::results_type res) mutable {
                                 // The results must be stored before h runs, because h marks the
                                 // step as done.
                                 endpoints = std::move(res);
                                 h(e);
                               });
      },
      m.timeouts.connect);
  if (!ec) {
    ec = m.Run(
        [&](auto h) {
          asio::async_connect(m.stream.lowest_layer(), endpoints,
                              [h](error_code e, const tcp::endpoint&) mutable { h(e); });
        },
        m.timeouts.connect);
  }
  if (ec) {
    if (m.guard.stopped()) return Fail("dial tcp " + addr + ": stopped because the flow stopped");
    return Fail("dial tcp " + addr + ": " + (ec == asio::error::timed_out ? "i/o timeout" : ec.message()));
  }
  ec = m.Run([&](auto h) { m.stream.async_handshake(ssl::stream_base::client, h); }, m.timeouts.connect);
  if (ec) {
    if (m.guard.stopped()) return Fail("tls " + addr + ": stopped because the flow stopped");
    std::string why = ec == asio::error::timed_out ? "i/o timeout" : ec.message();
    // The handshake error is generic; the verify result names the actual reason, such as an
    // expired certificate.
    long verify = SSL_get_verify_result(m.stream.native_handle());
    if (verify != X509_V_OK) why = std::string("certificate: ") + X509_verify_cert_error_string(verify);
    return Fail("tls " + addr + ": " + why);
  }
  // The server speaks first, so its greeting has to be taken off the stream before a command is
  // sent.
  auto greeting = m.Read();
  if (!greeting) return Fail(greeting.error().text);
  const std::string& g = greeting->lines[0];
  if (!g.starts_with("* OK") && !g.starts_with("* PREAUTH")) return Fail("imap: greeting refused: " + g);
  return std::unique_ptr<Client>(new Client(std::move(impl)));
}

std::expected<void, CommandError> Client::Login(const std::string& user, const std::string& password) {
  return impl_->Exec("LOGIN", {Arg::String(user), Arg::String(password)}, nullptr);
}

std::expected<void, CommandError> Client::List(const std::string& ref, const std::string& pattern) {
  return impl_->Exec("LIST", {Arg::String(ref), Arg::String(pattern)}, nullptr);
}

std::expected<std::uint32_t, CommandError> Client::Select(const std::string& mailbox, bool read_only) {
  std::uint32_t exists = 0;
  auto r = impl_->Exec(read_only ? "EXAMINE" : "SELECT", {Arg::String(EncodeMailboxName(mailbox))},
                       [&](const Response& resp) -> Result<void> {
                         std::string_view line = resp.lines[0];
                         if (!line.starts_with("* ") || !line.ends_with(" EXISTS")) return {};
                         // Cuts "* " (2) and " EXISTS" (7) off: "* 12 EXISTS" has 11 bytes, which
                         // leaves the 2 of "12". If the count is reported again, the later one
                         // wins; without one the result is 0.
                         auto n = ParseU32(line.substr(2, line.size() - 2 - 7));
                         if (n) exists = *n;
                         return {};
                       });
  if (!r) return std::unexpected(r.error());
  return exists;
}

std::expected<void, CommandError> Client::Fetch(
    const std::string& set, const std::string& items, bool by_uid,
    const std::function<Result<void>(const FetchItem&)>& on_item) {
  // The items are the caller's own fixed text; they go on the line as they are.
  std::string name = std::string(by_uid ? "UID FETCH " : "FETCH ") + set + " " + items;
  // Servers may mix other untagged responses into a FETCH, so lines of another shape are skipped
  // rather than treated as errors.
  return impl_->Exec(name, {}, [&](const Response& resp) -> Result<void> {
    std::string_view line = resp.lines[0];
    if (!line.starts_with("* ")) return {};
    auto sp = line.find(' ', 2);
    if (sp == std::string_view::npos) return {};
    auto seq = ParseU32(line.substr(2, sp - 2));
    auto rest = line.substr(sp + 1);
    if (!seq || !(rest.starts_with("FETCH ") || rest.starts_with("fetch "))) return {};
    // The list starts after the space and "FETCH ": in "* 12 FETCH (UID 7)" sp is 4 and parsing
    // starts at byte 11.
    auto values = ParseValues(resp, sp + 1 + 6);
    if (!values) return std::unexpected(values.error());
    if (values->size() != 1 || values->front().kind != Value::Kind::kList)
      return Fail("imap: FETCH response without its item list");
    FetchItem item;
    item.seq = *seq;
    const auto& list = values->front().items;
    // The list alternates names and values. Unknown names are skipped, and a field stays unset
    // when its item is absent or, for the body, NIL, so on_item must test before use.
    for (std::size_t i = 0; i + 1 < list.size(); i += 2) {
      const Value& key = list[i];
      const Value& val = list[i + 1];
      if (key.IsAtom("UID")) {
        item.uid = ParseU32(val.text);
      } else if (key.IsAtom("ENVELOPE")) {
        item.envelope = val;
      } else if (key.IsAtom("BODY[]") && val.kind == Value::Kind::kString) {
        item.body = val.text;
      }
    }
    return on_item(item);
  });
}

std::expected<std::vector<std::uint32_t>, CommandError> Client::Search(const std::string& charset,
                                                                       const std::vector<Arg>& criteria) {
  std::vector<Arg> args;
  if (!charset.empty()) {
    args.push_back(Arg::Atom("CHARSET"));
    args.push_back(Arg::Atom(charset));
  }
  args.insert(args.end(), criteria.begin(), criteria.end());
  std::vector<std::uint32_t> found;
  // Numbers from several SEARCH lines are gathered in arrival order, and a bare "* SEARCH" adds
  // none. They are sequence numbers, not UIDs, as the command has no UID prefix.
  auto r = impl_->Exec("SEARCH", args, [&](const Response& resp) -> Result<void> {
    std::string_view line = resp.lines[0];
    if (!line.starts_with("* SEARCH")) return {};
    auto values = ParseValues(resp, 8);
    if (!values) return std::unexpected(values.error());
    for (const auto& v : *values)
      if (auto n = ParseU32(v.text)) found.push_back(*n);
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return found;
}

std::expected<void, CommandError> Client::Store(const std::string& set, const std::string& item,
                                                const std::string& flags) {
  // The set and flag list are part of the command name because quoting them as arguments would
  // turn the list into a string. The set holds sequence numbers; a UID here would address a
  // different message.
  return impl_->Exec("STORE " + set + " " + item + " " + flags, {}, nullptr);
}

void Client::Logout() {
  // On a failed connection there is no one to send LOGOUT to, so only the close remains.
  if (!impl_ || !impl_->failed.empty()) return Close();
  (void)impl_->Exec("LOGOUT", {}, nullptr);
  Close();
}

void Client::Close() {
  if (!impl_) return;
  // Setting the failed text is what makes later commands fail; calling Close again changes
  // nothing.
  impl_->Fail("imap: connection closed");
}

}  // namespace kv::nodes::mail::imap
