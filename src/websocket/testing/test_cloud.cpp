// A small stand-in for the cloud's WebSocket proxy and an HTTP CONNECT proxy, on Boost.Beast.
#include "websocket/testing/test_cloud.h"

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <sstream>
#include <type_traits>

namespace kv::websocket::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ws = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using error_code = beast::error_code;

struct TestCloud::Impl {
  net::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::optional<ssl::context> tls;

  // Runs the cloud's handlers until done is set or the time-out passes.
  bool RunUntil(const bool& done, milliseconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    // The flag is tested before the clock, so an operation that has already completed counts as
    // done even with no time left.
    while (!done) {
      auto now = std::chrono::steady_clock::now();
      if (now >= until) return false;
      // A context that ran out of work stays stopped, and run_one_for would then return at once;
      // restart lets the next operation run.
      ioc.restart();
      // Runs at most one handler, so that done is looked at again after each.
      ioc.run_one_for(until - now);
    }
    return true;
  }
};

namespace {

// Next is the layer below the WebSocket: a tcp_stream, or an ssl_stream over one. Each operation
// starts an asynchronous call whose handler sets local flags, then blocks in Await until it has
// run.
template <class Next>
class SessionImpl final : public Session {
 public:
  template <class... Args>
  SessionImpl(TestCloud::Impl& cloud, Args&&... args) : cloud_(cloud), ws_(std::forward<Args>(args)...) {}

  ~SessionImpl() override { Drop(); }

  // The TLS handshake (when any), then the upgrade request: refused with 401 or accepted.
  bool Handshake(bool refuse) {
    error_code ec;
    // Decided at compile time, because a plain tcp_stream has no async_handshake to call.
    if constexpr (!std::is_same_v<Next, beast::tcp_stream>) {
      bool done = false;
      ws_.next_layer().async_handshake(ssl::stream_base::server, [&](error_code e) {
        ec = e;
        done = true;
      });
      if (!Await(done) || ec) return false;
    }
    // The upgrade request is read here rather than by async_accept, so that its target and
    // Authorization header can be kept and a 401 sent instead. The parsed request is then handed
    // to async_accept, which does not read it again.
    http::request<http::string_body> req;
    bool done = false;
    http::async_read(ws_.next_layer(), buf_, req, [&](error_code e, std::size_t) {
      ec = e;
      done = true;
    });
    if (!Await(done) || ec) return false;
    target = std::string(req.target());
    authorization = std::string(req[http::field::authorization]);
    if (refuse) {
      http::response<http::string_body> res{http::status::unauthorized, req.version()};
      res.set(http::field::content_type, "text/plain");
      res.body() = "bad credentials";
      res.prepare_payload();
      // The flag is still true from the read; without the reset Await would return while the write
      // is pending and its locals are about to go.
      done = false;
      http::async_write(ws_.next_layer(), res, [&](error_code e, std::size_t) {
        ec = e;
        done = true;
      });
      // The outcome is not looked at: a refusal counts as handled even when the client has gone
      // before the answer is written.
      Await(done);
      return true;
    }
    done = false;
    ws_.async_accept(req, [&](error_code e) {
      ec = e;
      done = true;
    });
    return Await(done) && !ec;
  }

  bool Send(const std::string& payload, bool binary) override {
    bool done = false;
    error_code ec;
    ws_.binary(binary);
    // The buffer refers to payload without copying it, which holds because Await does not return
    // before the write has ended or been cut off.
    ws_.async_write(net::buffer(payload), [&](error_code e, std::size_t) {
      ec = e;
      done = true;
    });
    return Await(done) && !ec;
  }

  std::optional<std::string> Read(milliseconds timeout) override {
    bool done = false;
    error_code ec;
    // async_read appends to the buffer, so anything left from an earlier read has to go first or
    // it would become part of this message.
    buf_.consume(buf_.size());
    ws_.async_read(buf_, [&](error_code e, std::size_t) {
      ec = e;
      done = true;
    });
    if (!Await(done, timeout) || ec) return std::nullopt;
    std::string out = beast::buffers_to_string(buf_.data());
    buf_.consume(buf_.size());
    return out;
  }

  bool ExpectClosed(milliseconds timeout) override {
    bool done = false;
    error_code ec;
    buf_.consume(buf_.size());
    ws_.async_read(buf_, [&](error_code e, std::size_t) {
      ec = e;
      done = true;
    });
    // Beast answers a close frame inside the read and reports error::closed: close_frame becomes
    // true and so does the result. A bare end of the connection also gives true, with close_frame
    // false. A data frame leaves ec empty and gives false.
    if (!Await(done, timeout)) return false;
    close_frame = ec == ws::error::closed;
    return static_cast<bool>(ec);
  }

  // Closes the socket below the TLS and WebSocket layers, so neither can send its own farewell.
  // The destructor calls it again, and the error_code overload keeps that from throwing.
  void Drop() override {
    error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  // On a time-out the operation is ended by closing the connection, so no handler outlives the call.
  bool Await(const bool& done, milliseconds timeout = kWait) {
    if (cloud_.RunUntil(done, timeout)) return true;
    Drop();
    // Closing makes the pending handler run with an error. It writes to the caller's locals
    // through references, so it has to run before they go; the result stays false even though done
    // is now set.
    cloud_.RunUntil(done, milliseconds(5000));
    return false;
  }

  // The stream uses this cloud's context, so the TestCloud must outlive its sessions.
  TestCloud::Impl& cloud_;
  ws::stream<Next> ws_;
  beast::flat_buffer buf_;
};

// A refused connection gives nullptr just like a failed handshake; either way s is destroyed here,
// which drops the connection.
template <class S>
std::unique_ptr<Session> Finish(std::unique_ptr<S> s, bool refuse) {
  if (!s->Handshake(refuse) || refuse) return nullptr;
  return s;
}

}  // namespace

TestCloud::TestCloud() : impl_(std::make_unique<Impl>()) {
  // Port 0 lets the system choose a free port, which port() reads back from the acceptor.
  tcp::endpoint ep(net::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
}

// The delegated constructor is already listening when the certificate is loaded. These calls take
// no error_code, so an unreadable PEM file throws.
TestCloud::TestCloud(const std::string& cert_pem, const std::string& key_pem) : TestCloud() {
  impl_->tls.emplace(ssl::context::tls_server);
  impl_->tls->use_certificate_chain_file(cert_pem);
  impl_->tls->use_private_key_file(key_pem, ssl::context::pem);
}

TestCloud::~TestCloud() = default;

std::uint16_t TestCloud::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string TestCloud::Url() const {
  return std::string(impl_->tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port());
}

namespace {

// *accepted is set once the TCP connection exists, before any handshake. Refuse needs it because
// the returned session is nullptr for a refusal as well as for a time-out.
std::unique_ptr<Session> AcceptOne(TestCloud::Impl& impl, milliseconds timeout, bool refuse, bool* accepted) {
  tcp::socket sock(impl.ioc);
  bool done = false;
  error_code ec;
  impl.acceptor.async_accept(sock, [&](error_code e) {
    ec = e;
    done = true;
  });
  if (!impl.RunUntil(done, timeout)) {
    impl.acceptor.cancel();
    // The cancelled accept still has a handler to run, and that handler refers to done and ec of
    // this call.
    impl.RunUntil(done, milliseconds(5000));
    return nullptr;
  }
  if (ec) return nullptr;
  *accepted = true;
  if (impl.tls) {
    return Finish(
        std::make_unique<SessionImpl<beast::ssl_stream<beast::tcp_stream>>>(impl, std::move(sock), *impl.tls),
        refuse);
  }
  return Finish(std::make_unique<SessionImpl<beast::tcp_stream>>(impl, std::move(sock)), refuse);
}

}  // namespace

std::unique_ptr<Session> TestCloud::Accept(milliseconds timeout) {
  bool accepted = false;
  return AcceptOne(*impl_, timeout, false, &accepted);
}

bool TestCloud::Refuse(milliseconds timeout) {
  bool accepted = false;
  AcceptOne(*impl_, timeout, true, &accepted);
  return accepted;
}

// ---- the HTTP CONNECT proxy ----

struct TestProxy::Impl {
  net::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::thread thread;
  // Guards heads, which the proxy's thread appends to while the test's thread copies it in
  // Heads().
  mutable std::mutex mu;
  std::vector<std::string> heads;

  void DoAccept();
};

namespace {

// One client connection and its onward connection. Nobody stores a Tunnel: each pending handler
// holds a shared_ptr to it, so it lives until the last of them has finished.
class Tunnel : public std::enable_shared_from_this<Tunnel> {
 public:
  Tunnel(TestProxy::Impl& proxy, tcp::socket s)
      : proxy_(proxy), client_(std::move(s)), upstream_(proxy.ioc) {}

  void Start() {
    auto self = shared_from_this();
    net::async_read_until(
        client_, net::dynamic_buffer(head_), "\r\n\r\n", [self](error_code ec, std::size_t n) {
          if (ec) return;
          // The read may take in more than the head; n counts the bytes up to and including the
          // blank line, so just those are recorded.
          std::string head = self->head_.substr(0, n);
          self->head_.erase(0, n);
          {
            std::lock_guard lock(self->proxy_.mu);
            self->proxy_.heads.push_back(head);
          }
          std::istringstream line(head.substr(0, head.find("\r\n")));
          std::string method, target;
          line >> method >> target;
          auto colon = target.rfind(':');
          if (method != "CONNECT" || colon == std::string::npos)
            return self->Answer("HTTP/1.1 400 Bad Request\r\n\r\n");
          error_code bad;
          auto addr = net::ip::make_address(target.substr(0, colon), bad);
          // make_address reads numeric addresses and resolves no names, so "localhost:8443" is
          // answered with 403 as well.
          if (bad || !addr.is_loopback()) return self->Answer("HTTP/1.1 403 Forbidden\r\n\r\n");
          tcp::endpoint ep(addr, static_cast<std::uint16_t>(std::stoi(target.substr(colon + 1))));
          self->upstream_.async_connect(ep, [self](error_code e) {
            if (e) return self->Answer("HTTP/1.1 502 Bad Gateway\r\n\r\n");
            // Kept in a member because async_write refers to the text until it completes, after
            // this handler has returned.
            self->answer_ = "HTTP/1.1 200 Connection established\r\n\r\n";
            net::async_write(self->client_, net::buffer(self->answer_), [self](error_code e2, std::size_t) {
              if (e2) return;
              // One pump for each direction, each with its own buffer, so both can be under way at
              // once.
              self->Pump(self->client_, self->upstream_, self->up_);
              self->Pump(self->upstream_, self->client_, self->down_);
            });
          });
        });
  }

 private:
  void Answer(const char* text) {
    answer_ = text;
    auto self = shared_from_this();
    net::async_write(client_, net::buffer(answer_), [self](error_code, std::size_t) {
      error_code ignored;
      self->client_.close(ignored);
    });
  }

  // Copies one block at a time: the next read starts after the write has completed, so buf is
  // never overwritten while it is being sent and the bytes keep their order.
  void Pump(tcp::socket& from, tcp::socket& to, std::array<char, 16384>& buf) {
    auto self = shared_from_this();
    from.async_read_some(net::buffer(buf), [self, &from, &to, &buf](error_code ec, std::size_t n) {
      if (ec) {
        error_code ignored;
        // Passes on the end of the stream by closing just the sending half, so the other direction
        // can still deliver its remaining data.
        to.shutdown(tcp::socket::shutdown_send, ignored);
        return;
      }
      net::async_write(to, net::buffer(buf.data(), n), [self, &from, &to, &buf](error_code e, std::size_t) {
        if (e) {
          error_code ignored;
          from.close(ignored);
          return;
        }
        self->Pump(from, to, buf);
      });
    });
  }

  TestProxy::Impl& proxy_;
  tcp::socket client_;
  tcp::socket upstream_;
  std::string head_;
  std::string answer_;
  std::array<char, 16384> up_{};
  std::array<char, 16384> down_{};
};

}  // namespace

void TestProxy::Impl::DoAccept() {
  acceptor.async_accept([this](error_code ec, tcp::socket s) {
    if (ec) return;
    // Start is separate from the constructor because shared_from_this needs a shared_ptr that
    // already owns the object.
    std::make_shared<Tunnel>(*this, std::move(s))->Start();
    DoAccept();
  });
}

TestProxy::TestProxy() : impl_(std::make_unique<Impl>()) {
  tcp::endpoint ep(net::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  // The first accept is queued before the thread starts; with no work, run() would return at once
  // and the proxy would never serve.
  impl_->DoAccept();
  impl_->thread = std::thread([this] { impl_->ioc.run(); });
}

TestProxy::~TestProxy() {
  // An accept is normally pending, so run() would not return by itself and join would wait for
  // ever without the stop.
  impl_->ioc.stop();
  impl_->thread.join();
}

std::uint16_t TestProxy::port() const { return impl_->acceptor.local_endpoint().port(); }

std::vector<std::string> TestProxy::Heads() const {
  std::lock_guard lock(impl_->mu);
  return impl_->heads;
}

}  // namespace kv::websocket::testing
