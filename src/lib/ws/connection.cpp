// One WebSocket connection to the cloud, on Boost.Beast with OpenSSL.
#include "lib/ws/connection.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>

#include "lib/codec/codec.h"
#include "platform/environment.h"
#include "platform/socket.h"

namespace kv::lib::ws {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ws = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using error_code = beast::error_code;
using Done = std::function<void(error_code)>;

// The system's trust roots (its default file and folder), plus the file SSL_CERT_FILE names.
std::shared_ptr<ssl::context> MakeTlsContext() {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3);
  // Without this a client handshake would accept a certificate from any issuer.
  ctx->set_verify_mode(ssl::verify_peer);
  const char* file = X509_get_default_cert_file();
  const char* dir = X509_get_default_cert_dir();
  std::error_code fec;
  // If the named file cannot be loaded, the call below fails before it takes in the folder. A
  // missing file is therefore passed as null, and fec keeps the test from throwing.
  bool have_file = file != nullptr && std::filesystem::is_regular_file(file, fec);
  SSL_CTX_load_verify_locations(ctx->native_handle(), have_file ? file : nullptr, dir);
  if (auto extra = platform::NonEmptyEnvironmentValue("SSL_CERT_FILE"); !extra.empty()) {
    error_code ec;
    // A file that cannot be read does not stop the dial: ec is dropped and the system roots
    // remain.
    ctx->load_verify_file(extra, ec);
  }
  // Failed loads leave entries in this thread's OpenSSL error queue, where a later call could take
  // them for its own.
  ERR_clear_error();
  return ctx;
}

// The text of a close frame's status, as the cloud's own tooling words it.
std::string CloseText(const ws::close_reason& r) {
  // A close frame without a status is reported as 1005, the code reserved for that. Code 1001 with
  // reason bye gives "websocket: close 1001 (going away): bye", and an unlisted 4000 gives
  // "websocket: close 4000".
  std::uint16_t code = r.code == ws::close_code::none ? 1005 : static_cast<std::uint16_t>(r.code);
  const char* name = "";
  switch (code) {
    case 1000:
      name = " (normal)";
      break;
    case 1001:
      name = " (going away)";
      break;
    case 1002:
      name = " (protocol error)";
      break;
    case 1003:
      name = " (unsupported data)";
      break;
    case 1005:
      name = " (no status)";
      break;
    case 1006:
      name = " (abnormal closure)";
      break;
    case 1007:
      name = " (invalid payload data)";
      break;
    case 1008:
      name = " (policy violation)";
      break;
    case 1009:
      name = " (message too big)";
      break;
    case 1010:
      name = " (mandatory extension missing)";
      break;
    case 1011:
      name = " (internal server error)";
      break;
    case 1015:
      name = " (TLS handshake error)";
      break;
    default:
      break;
  }
  std::string out = "websocket: close " + std::to_string(code) + name;
  if (!r.reason.empty()) out += ": " + std::string(r.reason.c_str(), r.reason.size());
  return out;
}

// Lets Dial hold the plain and the TLS variant through one pointer and call Open, which is not
// part of Connection's use after dialing.
class DialingConnection : public Connection {
 public:
  virtual Result<void> Open(const DialOptions& opts) = 0;
};

// Offers blocking calls on top of asynchronous I/O. Each connection owns an io_context and one
// thread running it; a public call posts its operation there through OnIo and waits for the
// result. One Read may run beside one write or close, but callers must keep to one Read at a time
// because read_buf_ is shared. Shutdown can come from another thread to end a blocked call.
template <class Next>
class WsConnection final : public DialingConnection {
 public:
  static constexpr bool kTls = !std::is_same_v<Next, beast::tcp_stream>;

  WsConnection() requires(!kTls)
      : work_(net::make_work_guard(ioc_)), ws_(ioc_), deadline_(ioc_), resolver_(ioc_) {
    // Called from the body, when all members exist, because the new thread uses them at once.
    Start();
  }
  explicit WsConnection(std::shared_ptr<ssl::context> ctx) requires(kTls)
      : work_(net::make_work_guard(ioc_)),
        ctx_(std::move(ctx)),
        ws_(ioc_, *ctx_),
        deadline_(ioc_),
        resolver_(ioc_) {
    Start();
  }

  ~WsConnection() override {
    // The order matters: closing ends pending operations, dropping the guard lets run() return,
    // and the join makes sure no handler touches a member while it is destroyed. This must not run
    // on the I/O thread, which cannot join itself.
    Shutdown();
    work_.reset();
    if (io_.joinable()) io_.join();
  }

  Result<void> Open(const DialOptions& o) override {
    // One point in time shared by the connect, proxy, TLS and WebSocket steps. With a timeout of
    // 10 s, a connect that takes 4 s leaves 6 s for the rest.
    const auto until = std::chrono::steady_clock::now() + o.timeout;
    auto& tcp_layer = beast::get_lowest_layer(ws_);
    const Url& first = o.proxy ? *o.proxy : o.endpoint;

    tcp::resolver::results_type hosts;
    error_code ec = OnIo([&](Done done) {
      // A Shutdown that ran between two steps found nothing to cancel, so each step tests the flag
      // before it starts new work.
      if (shut_) return done(net::error::operation_aborted);
      resolver_.async_resolve(first.host, first.port,
                              [&hosts, done](error_code e, tcp::resolver::results_type r) {
                                hosts = std::move(r);
                                done(e);
                              });
    });
    if (ec) return kv::Fail("dial tcp: lookup " + first.host + ": " + ec.message());

    ec = OnIo([&](Done done) {
      if (shut_) return done(net::error::operation_aborted);
      tcp_layer.expires_at(until);
      tcp_layer.async_connect(hosts, [done](error_code e, const tcp::endpoint&) { done(e); });
    });
    if (ec) return kv::Fail("dial tcp " + first.host + ":" + first.port + ": " + ec.message());
    // Keeps child processes from inheriting the socket.
    platform::SetCloseOnExec(tcp_layer.socket().native_handle());

    // The tunnel is set up on the bare TCP layer, before TLS, so the handshake below is with the
    // endpoint and not the proxy.
    if (o.proxy) {
      if (auto r = ProxyConnect(o, until); !r) return r;
    }

    if constexpr (kTls) {
      ec = OnIo([&](Done done) {
        if (shut_) return done(net::error::operation_aborted);
        SSL* s = ws_.next_layer().native_handle();
        error_code not_ip;
        // Parsed only to tell an IP literal from a host name; the address itself is not used.
        net::ip::make_address(o.endpoint.host, not_ip);
        X509_VERIFY_PARAM* param = SSL_get0_param(s);
        // Refuses patterns such as f*.example.com, while *.example.com still matches.
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        // verify_peer checks only the certificate chain, so the expected name or address has to be
        // set too. SNI carries host names only and is left out for an address.
        if (not_ip) {
          SSL_set_tlsext_host_name(s, o.endpoint.host.c_str());
          X509_VERIFY_PARAM_set1_host(param, o.endpoint.host.c_str(), 0);
        } else {
          X509_VERIFY_PARAM_set1_ip_asc(param, o.endpoint.host.c_str());
        }
        ws_.next_layer().set_verify_mode(ssl::verify_peer);
        tcp_layer.expires_at(until);
        ws_.next_layer().async_handshake(ssl::stream_base::client, [done](error_code e) { done(e); });
      });
      if (ec) return kv::Fail("tls: " + ec.message());
    }

    ws::response_type res;
    ec = OnIo([&](Done done) {
      if (shut_) return done(net::error::operation_aborted);
      // The decorator stays in the stream after Open returns, so it captures its own copy of the
      // headers.
      auto headers = o.headers;
      ws_.set_option(ws::stream_base::decorator([headers](ws::request_type& req) {
        for (const auto& [name, value] : headers) req.set(name, value);
      }));
      ws_.read_message_max(o.read_limit);
      tcp_layer.expires_at(until);
      ws_.async_handshake(res, o.endpoint.HostHeader(), o.endpoint.target, [done](error_code e) { done(e); });
    });
    // The server answered but did not switch protocols, so its status is reported, for example
    // "websocket: bad handshake (403 Forbidden)".
    if (ec == ws::error::upgrade_declined)
      return kv::Fail("websocket: bad handshake (" + std::to_string(res.result_int()) + " " +
                      std::string(res.reason()) + ")");
    if (ec) return kv::Fail("websocket: " + ec.message());
    OnIo([&](Done done) {
      // The handshake deadline would otherwise still apply and cut off a later read that waits for
      // a quiet peer.
      tcp_layer.expires_never();
      done({});
    });
    return {};
  }

  Result<std::string> Read() override {
    std::string out;
    std::string closed;
    error_code ec = OnIo([&](Done done) {
      if (shut_) return done(net::error::operation_aborted);
      ws_.async_read(read_buf_, [this, &out, &closed, done](error_code e, std::size_t) {
        if (!e) out = beast::buffers_to_string(read_buf_.data());
        // Copied inside the handler, since the stream's state belongs to the I/O thread.
        if (e == ws::error::closed) closed = CloseText(ws_.reason());
        // Emptied after failures too; otherwise the next message would be appended to these bytes.
        read_buf_.consume(read_buf_.size());
        done(e);
      });
    });
    if (!ec) return out;
    // A close frame gives the most exact text, so it goes first. EOF stands for a peer that ended
    // the stream without one.
    if (!closed.empty()) return kv::Fail(closed);
    if (ec == net::error::eof || ec == http::error::end_of_stream) return kv::Fail("EOF");
    return kv::Fail(ec.message());
  }

  Result<void> WriteText(std::string frame, Duration deadline) override {
    // The stream allows one write at a time, and writes and closes share deadline_. The deadline
    // starts in Arm, so waiting for this lock does not use it up.
    std::lock_guard lock(write_mu_);
    std::uint64_t gen = 0;
    error_code ec = OnIo([&](Done done) {
      if (shut_ || !ws_.is_open()) return done(net::error::not_connected);
      gen = Arm(deadline);
      ws_.text(true);
      ws_.async_write(net::buffer(frame), [this, done](error_code e, std::size_t) {
        Disarm();
        done(e);
      });
    });
    // Tested before ec because the expiry closes the socket, and the write then reports only that
    // it was aborted. gen is still 0 if the operation never started.
    if (gen != 0 && fired_ == gen) return kv::Fail("i/o timeout");
    if (ec) return kv::Fail(ec.message());
    return {};
  }

  Result<void> WriteClose(Duration deadline) override {
    std::lock_guard lock(write_mu_);
    std::uint64_t gen = 0;
    error_code ec = OnIo([&](Done done) {
      if (shut_ || !ws_.is_open()) return done(ws::error::closed);
      gen = Arm(deadline);
      // Sends a close frame without a status. The deadline also covers the wait for the peer's
      // close frame.
      ws_.async_close(ws::close_reason(ws::close_code::none), [this, done](error_code e) {
        Disarm();
        done(e);
      });
    });
    if (gen != 0 && fired_ == gen) return kv::Fail("i/o timeout");
    if (ec) return kv::Fail(ec.message());
    return {};
  }

  void Shutdown() override {
    // Only queues the close and returns at once. Operations cut off by it complete with an error,
    // which releases their callers.
    net::post(ioc_, [this] { CloseNow(); });
  }

 private:
  void Start() {
    io_ = std::thread([this] {
      for (;;) {
        try {
          // run() may be called again after a handler has thrown, without a restart. Letting the
          // exception leave the thread would end the process.
          ioc_.run();
          return;
        } catch (...) {
          // A handler never throws on purpose; keep serving the others.
        }
      }
    });
  }

  // Runs start on the I/O thread and waits until it calls done.
  error_code OnIo(const std::function<void(Done)>& start) {
    // The caller's locals and this promise can be captured by reference because get() blocks until
    // done is called. start must lead to exactly one done: with none the caller waits forever, and
    // a second makes set_value throw. Calling OnIo from the I/O thread would deadlock.
    std::promise<error_code> p;
    auto f = p.get_future();
    net::post(ioc_, [&] { start([&p](error_code ec) { p.set_value(ec); }); });
    return f.get();
  }

  // I/O thread only. The deadline of one write or close; a stale expiry of an earlier one is ignored.
  std::uint64_t Arm(Duration d) {
    // Numbers start at 1, so 0 can mean that no deadline is armed.
    std::uint64_t gen = ++next_gen_;
    armed_ = gen;
    deadline_.expires_after(d);
    deadline_.async_wait([this, gen](error_code e) {
      // cancel() cannot recall an expiry that is already queued. If write 1 finishes just as its
      // timer expires and write 2 has set armed_ to 2, the handler for 1 sees 2 and leaves the
      // connection alone.
      if (e || armed_ != gen) return;
      // Stored before the close, so the writer woken by it already finds its number here.
      fired_ = gen;
      CloseNow();
    });
    return gen;
  }
  void Disarm() {
    armed_ = 0;
    deadline_.cancel();
  }

  // I/O thread only.
  void CloseNow() {
    // Nothing sets this back, so a closed connection stays closed. Running the function again, as
    // the destructor does after a Shutdown, changes nothing more.
    shut_ = true;
    resolver_.cancel();
    deadline_.cancel();
    // Drops the TCP socket directly, without a close frame or TLS goodbye, so it cannot wait on
    // the peer.
    beast::get_lowest_layer(ws_).close();
  }

  // Declared first and so destroyed last, after the stream, timer and resolver that use it.
  net::io_context ioc_;
  // Keeps run() from returning while no operation is pending.
  net::executor_work_guard<net::io_context::executor_type> work_;
  std::shared_ptr<ssl::context> ctx_;  // before ws_: the TLS stream refers to it
  ws::stream<Next, false> ws_;  // no permessage-deflate: never offered, and its code is most of this file
  net::steady_timer deadline_;
  tcp::resolver resolver_;
  beast::flat_buffer read_buf_;
  std::mutex write_mu_;
  // I/O thread only, except fired_, read by the writer after its operation completed.
  bool shut_ = false;
  std::uint64_t next_gen_ = 0;
  std::uint64_t armed_ = 0;
  std::atomic<std::uint64_t> fired_{0};
  std::thread io_;

  Result<void> ProxyConnect(const DialOptions& o, std::chrono::steady_clock::time_point until) {
    auto& tcp_layer = beast::get_lowest_layer(ws_);
    // An IPv6 address needs brackets to keep its colons apart from the port: ::1 with port 443
    // becomes [::1]:443.
    std::string authority =
        o.endpoint.host.find(':') != std::string::npos ? "[" + o.endpoint.host + "]" : o.endpoint.host;
    authority += ":" + o.endpoint.port;
    std::string req = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
    if (!o.proxy->userinfo.empty()) {
      const std::string& ui = o.proxy->userinfo;
      // Split before decoding, so an encoded colon (%3A) in the user name is not taken for the
      // separator. user:p%40ss becomes user:p@ss, and a name without a colon gets an empty
      // password.
      auto colon = ui.find(':');
      std::string user = PercentDecode(ui.substr(0, colon));
      std::string pass = colon == std::string::npos ? std::string() : PercentDecode(ui.substr(colon + 1));
      req += "Proxy-Authorization: Basic " + lib::codec::Base64Encode(user + ":" + pass) + "\r\n";
    }
    req += "\r\n";
    error_code ec = OnIo([&](Done done) {
      if (shut_) return done(net::error::operation_aborted);
      tcp_layer.expires_at(until);
      net::async_write(tcp_layer, net::buffer(req), [done](error_code e, std::size_t) { done(e); });
    });
    if (ec) return kv::Fail("proxy: " + ec.message());

    http::response_parser<http::empty_body> parser;
    parser.skip(true);  // a 200 answer to CONNECT has no body, whatever its headers say
    beast::flat_buffer buf;
    ec = OnIo([&](Done done) {
      if (shut_) return done(net::error::operation_aborted);
      tcp_layer.expires_at(until);
      http::async_read_header(tcp_layer, buf, parser, [done](error_code e, std::size_t) { done(e); });
    });
    if (ec) return kv::Fail("proxy: " + ec.message());
    const auto& res = parser.get();
    if (res.result_int() != 200)
      return kv::Fail("proxy: " + std::to_string(res.result_int()) + " " + std::string(res.reason()));
    // Bytes read past the header sit in buf, where the next layer, which reads from the socket,
    // would miss them.
    if (buf.size() != 0) return kv::Fail("proxy: unexpected data after the proxy's answer");
    return {};
  }
};

}  // namespace

Result<std::shared_ptr<Connection>> Dial(const DialOptions& opts,
                                         const std::function<void(std::shared_ptr<Connection>)>& on_start) {
  std::shared_ptr<DialingConnection> c;
  // Any other scheme gets the plain TCP stream.
  if (opts.endpoint.scheme == "wss")
    c = std::make_shared<WsConnection<beast::ssl_stream<beast::tcp_stream>>>(MakeTlsContext());
  else
    c = std::make_shared<WsConnection<beast::tcp_stream>>();
  // Handed out before Open blocks, so the receiver can call Shutdown to stop a dial in progress.
  if (on_start) on_start(c);
  if (auto r = c->Open(opts); !r) {
    // The receiver of on_start may still hold the connection, so it is closed here and not left to
    // the destructor.
    c->Shutdown();
    return std::unexpected(r.error());
  }
  return std::shared_ptr<Connection>(std::move(c));
}

}  // namespace kv::lib::ws
