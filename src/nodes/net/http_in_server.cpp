// The server on Boost.Beast: one Asio thread; each connection reads requests one after another; a request
// given to a handler waits for its answer while the connection watches for the client going away.
#include "nodes/net/http_in_server.h"

#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "json/indent.h"
#include "json/writer.h"
#include "nodes/net/request.h"
#include "platform/socket.h"
#include "runtime/log.h"

namespace kv::nodes::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Runs an HTTP server whose socket reads, writes and closes all happen on one Asio thread. Accept
// makes a Session per connection, which loops through Read, AfterHeader, ReadBody, Dispatch and
// Write for as long as the connection is kept alive. Dispatch copies the route's handler and calls
// it, then the session waits; Answer may come from another thread and only posts Deliver back to
// the server's thread. Impl::mu guards routes and sessions, while each session's own mutex guards
// the state of its wait. Close ends the waits and closes the sockets, which lets the thread run
// out of work.
std::string HttpDate(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// Cookie names lose line breaks; values keep only the bytes a cookie value may hold, and are quoted when
// they hold a comma or begin or end with a blank.
std::string SetCookieText(const std::string& name, const std::string& value, const std::string& expires) {
  std::string n = name;
  for (auto& c : n) {
    if (c == '\n' || c == '\r') c = '-';
  }
  std::string v;
  for (unsigned char c : value) {
    // Quotes and backslashes are dropped here, so the quotes added below cannot be ended early by
    // the value itself.
    if (c >= 0x20 && c < 0x7f && c != '"' && c != ';' && c != '\\') v.push_back(static_cast<char>(c));
  }
  // The value `a,b;"c"` has become `a,bc` by now; its comma then makes it `"a,bc"`.
  if (!v.empty() && (v.front() == ' ' || v.back() == ' ' || v.find(',') != std::string::npos))
    v = '"' + v + '"';
  return n + "=" + v + "; Expires=" + expires;
}

// The length of 3 is given explicitly because the set contains a NUL, at which a plain literal
// would end.
bool HasLineBreak(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos; }

// Looks for a parameter named exactly "pretty" and ignores its value: in "/x?a=1&pretty=0" the
// part "a=1" has the name "a", the next part has the name "pretty", and the result is true. Names
// are compared without percent-decoding.
bool HasPrettyQuery(const std::string& target) {
  auto q = target.find('?');
  if (q == std::string::npos) return false;
  std::string_view query(target);
  query.remove_prefix(q + 1);
  while (!query.empty()) {
    auto amp = query.find('&');
    auto part = query.substr(0, amp);
    if (part.substr(0, part.find('=')) == "pretty") return true;
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return false;
}

}  // namespace

// Shared by the server object, its thread and the sessions. The set of sessions and each session's
// server_ own each other; Finish, or Close emptying the set, breaks that circle.
struct HttpInServer::Impl : std::enable_shared_from_this<HttpInServer::Impl> {
  asio::io_context io;
  // Built on io, which must therefore stay declared before it.
  tcp::acceptor acceptor{io};
  std::thread thread;
  std::mutex mu;                                                 // routes, sessions, closed
  std::map<std::string, std::map<std::string, Handler>> routes;  // path -> method -> handler
  struct Session;
  std::set<std::shared_ptr<Session>> sessions;
  // Read on the server's thread without the lock, which is why it has to be set before Listen
  // starts that thread.
  std::uint64_t max_body = kDefaultMaxBody;
  bool closed = false;

  void Accept();
  void Finish(const std::shared_ptr<Session>& s) {
    std::lock_guard lock(mu);
    sessions.erase(s);
  }
};

struct HttpInServer::Impl::Session : std::enable_shared_from_this<Session>, PendingRequest {
  explicit Session(std::shared_ptr<Impl> server, tcp::socket socket)
      : server_(std::move(server)), socket_(std::move(socket)) {}

  // Reads the header first, so that a body over the limit is refused before it is sent (with "Expect:
  // 100-continue") or read, and a client that waits for "100 Continue" gets it at once.
  void Read() {
    request_ = {};
    // A parser serves a single message, so each request gets a new one. buffer_ is kept, as it may
    // already hold the first bytes of a following request.
    parser_.emplace();
    parser_->body_limit(server_->max_body);
    bhttp::async_read_header(socket_, buffer_, *parser_,
                             [self = shared_from_this()](beast::error_code ec, std::size_t) {
                               // A declared Content-Length over the limit is reported here, before
                               // any body is read. A chunked body has no declared length, so
                               // ReadBody finds it too long only as the chunks arrive.
                               if (ec == bhttp::error::body_limit) return self->TooLarge();
                               if (ec) return self->Shut();
                               self->AfterHeader();
                             });
  }

  void AfterHeader() {
    const auto& req = parser_->get();
    // The interim answer is skipped when there is no body left to wait for, and for clients older
    // than HTTP/1.1, which do not know it.
    if (parser_->is_done() || req.version() < 11 ||
        !beast::iequals(req[bhttp::field::expect], "100-continue")) {
      return ReadBody();
    }
    // Captured by the completion handler, because async_write needs the message to live until the
    // write is done.
    auto go_on = std::make_shared<bhttp::response<bhttp::empty_body>>(bhttp::status::continue_, 11);
    bhttp::async_write(socket_, *go_on,
                       [self = shared_from_this(), go_on](beast::error_code ec, std::size_t) {
                         if (ec) return self->Shut();
                         self->ReadBody();
                       });
  }

  void ReadBody() {
    bhttp::async_read(socket_, buffer_, *parser_,
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        if (ec == bhttp::error::body_limit) return self->TooLarge();
                        if (ec) return self->Shut();
                        self->request_ = self->parser_->release();
                        self->Dispatch();
                      });
  }

  // 413, a log line, and the connection closed: the rest of the body is not read.
  void TooLarge() {
    const auto& req = parser_->get();
    runtime::LogError("http-in: request body over " + std::to_string(server_->max_body) +
                      " bytes refused with 413: " + std::string(req.method_string()) + " " +
                      json::Quote(std::string(req.target())) + " (the limit is core.net.httpin.maxbody)");
    // SendStatus and Write work from request_, which a refused request never filled, so the
    // version and method they need are set by hand.
    request_ = {};
    request_.version(11);
    request_.method_string(req.method_string());
    request_.keep_alive(false);
    unread_body_ = true;
    SendStatus(413);
  }

  void Dispatch() {
    std::string target(request_.target());
    // Without a '?' find returns npos and substr takes the whole target; "/hook?pretty" gives
    // "/hook".
    std::string path = target.substr(0, target.find('?'));
    pretty_ = HasPrettyQuery(target);
    // The handler is copied out under the lock and called after its release, so a handler may run
    // while routes are being added.
    Handler handler;
    bool path_known = false;
    {
      std::lock_guard lock(server_->mu);
      if (auto it = server_->routes.find(path); it != server_->routes.end()) {
        // A known path with another method gets 405, an unknown path 404.
        path_known = true;
        if (auto m = it->second.find(std::string(request_.method_string())); m != it->second.end())
          handler = m->second;
      }
    }
    if (!handler) return SendStatus(path_known ? 405 : 404);
    IncomingRequest in;
    in.method = std::string(request_.method_string());
    in.target = target;
    for (const auto& f : request_) {
      if (f.name() == bhttp::field::host) continue;
      in.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    }
    in.body = request_.body();
    {
      std::lock_guard lock(mu_);
      waiting_ = true;
      answered_ = false;
      // A session serves many requests in turn, so the state of the previous wait is reset before
      // the handler can see the session.
      on_end_ = nullptr;
    }
    auto self = shared_from_this();
    if (auto r = handler(in, self); !r) {
      // Takes the request out of the pending table before the 500 goes out, so that no message can
      // answer it any more.
      EndWait();
      return SendStatus(500);
    }
    WatchClient();
  }

  // While a request waits, a readable socket with nothing to read means the client has gone.
  void WatchClient() {
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return;  // cancelled by the answer, or closed
      char c;
      beast::error_code peek_ec;
      // Peeking leaves the byte in the socket, so a pipelined request is not damaged by this
      // check.
      std::size_t n = self->socket_.receive(asio::buffer(&c, 1), tcp::socket::message_peek, peek_ec);
      if (n == 0 || peek_ec) {
        self->EndWait();
        self->Shut();
      }
      // Otherwise the client sent more (a pipelined request): it is read after the answer.
    });
  }

  bool Answer(HttpAnswer answer) override {
    {
      std::lock_guard lock(mu_);
      if (!waiting_ || answered_) return false;
      // waiting_ stays true until Deliver runs on the server's thread; this flag makes a second
      // answer fail in the meantime.
      answered_ = true;
    }
    // Posting keeps socket work on the server's thread. It also means that an answer given while
    // the handler is still running is delivered only after Dispatch has started WatchClient, so
    // there is a watch to cancel.
    asio::post(socket_.get_executor(),
               [self = shared_from_this(), a = std::move(answer)]() mutable { self->Deliver(std::move(a)); });
    return true;
  }

  void OnEnd(std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    on_end_ = std::move(fn);
  }

  // Ends the wait once: the entry of the pending table goes.
  void EndWait() {
    std::function<void()> fn;
    {
      std::lock_guard lock(mu_);
      if (!waiting_) return;
      waiting_ = false;
      answered_ = true;
      fn = std::move(on_end_);
    }
    // Called after the lock is released, since the callback takes a lock of its own. Moving it out
    // under the lock is what limits it to one run.
    if (fn) fn();
  }

  void Deliver(HttpAnswer a) {
    bool was_waiting;
    {
      std::lock_guard lock(mu_);
      was_waiting = waiting_;
    }
    // The client may have gone, or the server closed, between Answer and this point; the answer is
    // then dropped.
    if (!was_waiting) return;
    beast::error_code ignored;
    // Ends the watch of WatchClient, which would otherwise still be pending when the next request
    // is read.
    socket_.cancel(ignored);
    EndWait();
    auto res = std::make_shared<bhttp::response<bhttp::string_body>>();
    res->version(request_.version());
    res->result(static_cast<unsigned>(a.Status));
    if (a.Headers.is_object()) {
      for (auto it = a.Headers.begin(); it != a.Headers.end(); ++it) {
        auto name = CanonicalHeaderName(it.key());
        auto value = HeaderValueText(*it);
        // A line break would end the header and start another one of the message's choosing.
        if (name.empty() || HasLineBreak(name) || HasLineBreak(value)) {
          runtime::LogError("http-out: header " + json::Quote(name) +
                            " left out of the answer: a header name or value may not hold CR, LF or NUL");
          continue;
        }
        // set replaces an earlier header of the same name, whereas the cookies below use insert so
        // that each one gets its own Set-Cookie line.
        res->set(name, value);
      }
    }
    if (a.Cookies.is_object()) {
      auto expires = HttpDate(std::chrono::system_clock::now() + std::chrono::hours(24));
      for (auto it = a.Cookies.begin(); it != a.Cookies.end(); ++it) {
        res->insert(bhttp::field::set_cookie, SetCookieText(it.key(), HeaderValueText(*it), expires));
      }
    }
    if (a.Body.is_string()) {
      // Set after the message's headers, so it replaces a Content-Type given there.
      res->set(bhttp::field::content_type, "text/plain; charset=UTF-8");
      res->body() = a.Body.get<std::string>();
    } else {
      auto text = json::Write(a.Body);
      std::string body = text ? *text : "null";
      // An object {"ok":1} asked for with ?pretty goes out indented over several lines; the final
      // line end is added in both cases.
      if (pretty_) body = json::Indent(body);
      res->set(bhttp::field::content_type, "application/json; charset=UTF-8");
      res->body() = body + "\n";
    }
    Write(res);
  }

  void SendStatus(unsigned status) {
    auto res = std::make_shared<bhttp::response<bhttp::string_body>>();
    res->version(request_.version());
    res->result(status);
    res->set(bhttp::field::content_type, "application/json; charset=UTF-8");
    if (request_.method() != bhttp::verb::head) {
      res->body() =
          json::Write(nlohmann::json{{"message", std::string(bhttp::obsolete_reason(res->result()))}})
              .value_or("{}") +
          "\n";
    }
    Write(res);
  }

  void Write(std::shared_ptr<bhttp::response<bhttp::string_body>> res) {
    res->keep_alive(request_.keep_alive());
    res->prepare_payload();
    // Even if the client wants to keep the connection, it cannot be reused after an unread body:
    // the rest of that body would be taken for the next request.
    bool keep = res->keep_alive() && !unread_body_;
    if (!keep) res->keep_alive(false);
    // res is captured so that the message outlives the asynchronous write.
    bhttp::async_write(socket_, *res,
                       [self = shared_from_this(), res, keep](beast::error_code ec, std::size_t) {
                         if (!ec && self->unread_body_) return self->Linger();
                         if (ec || !keep) return self->Shut();
                         self->Read();
                       });
  }

  // After an answer sent before the body was read: the client may still be sending. Closing at once could
  // reset the connection before the client has read the answer, so the sending side is shut and what
  // arrives is read and dropped for a short while.
  void Linger() {
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    auto timer = std::make_shared<asio::steady_timer>(socket_.get_executor(), std::chrono::seconds(2));
    // The timer's handler is where lingering ends: it runs after 2 seconds, or early when Drain or
    // Close cancels the timer, and then shuts the session.
    timer->async_wait([self = shared_from_this(), timer](beast::error_code) { self->Shut(); });
    linger_ = timer;
    Drain(timer);
  }

  void Drain(std::shared_ptr<asio::steady_timer> timer) {
    socket_.async_read_some(asio::buffer(drain_),
                            [self = shared_from_this(), timer](beast::error_code ec, std::size_t) {
                              if (ec) {
                                // The client has closed or the read failed. Cancelling runs the
                                // timer's handler at once, and that one calls Shut.
                                timer->cancel();
                                return;
                              }
                              self->Drain(timer);
                            });
  }

  void Shut() {
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    // Drops the server's reference to the session; the handler that called Shut still holds one,
    // so the object lives until it returns.
    server_->Finish(shared_from_this());
  }

  std::shared_ptr<Impl> server_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  bhttp::request<bhttp::string_body> request_;
  bool unread_body_ = false;  // an answer went out before the request's body was read
  std::array<char, 16384> drain_{};
  std::shared_ptr<asio::steady_timer> linger_;  // set while lingering; cancelled when the server closes
  bool pretty_ = false;
  std::mutex mu_;  // waiting_, answered_, on_end_
  bool waiting_ = false;
  bool answered_ = false;
  std::function<void()> on_end_;
};

void HttpInServer::Impl::Accept() {
  acceptor.async_accept([self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
    if (ec) return;  // closed
    platform::SetCloseOnExec(socket.native_handle());
    auto session = std::make_shared<Session>(self, std::move(socket));
    {
      std::lock_guard lock(self->mu);
      // Checked under the same lock that Close takes: a session is either in the set before Close
      // collects it or is dropped here. Returning also ends the accept loop.
      if (self->closed) return;
      self->sessions.insert(session);
    }
    session->Read();
    self->Accept();
  });
}

HttpInServer::HttpInServer() : impl_(std::make_shared<Impl>()) {}
HttpInServer::~HttpInServer() { Close(); }

Result<std::string> HttpInServer::Listen(const std::string& ip, int port) {
  beast::error_code ec;
  auto addr = asio::ip::make_address(ip, ec);
  if (ec) return Fail("listen tcp " + ip + ":" + std::to_string(port) + ": " + ec.message());
  tcp::endpoint ep(addr, static_cast<unsigned short>(port));
  auto& acc = impl_->acceptor;
  acc.open(ep.protocol(), ec);
  // Each step runs only while no earlier one has failed, so ec still holds the first error when it
  // is tested below.
  if (!ec) platform::SetCloseOnExec(acc.native_handle());
  if (!ec) acc.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acc.bind(ep, ec);
  if (!ec) acc.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    beast::error_code ignored;
    acc.close(ignored);
    return Fail("listen tcp " + ip + ":" + std::to_string(port) + ": " + ec.message());
  }
  // Asked from the socket because port 0 lets the system choose; the result names the real port.
  auto bound = acc.local_endpoint(ec);
  // An accept has to be pending before the thread starts, as run() returns at once when it has no
  // work.
  impl_->Accept();
  impl_->thread = std::thread([impl = impl_] { impl->io.run(); });
  return bound.address().to_string() + ":" + std::to_string(bound.port());
}

void HttpInServer::SetBodyLimit(std::uint64_t bytes) { impl_->max_body = bytes; }

void HttpInServer::AddRoute(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->routes[path][method] = std::move(handler);
}

void HttpInServer::Close() {
  std::set<std::shared_ptr<Impl::Session>> sessions;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->closed) return;
    impl_->closed = true;
    // Taking the whole set under the lock lets the sockets be closed later without holding it, and
    // Finish then finds nothing to erase.
    sessions = std::move(impl_->sessions);
    impl_->routes.clear();
  }
  // Sockets and timers belong to the server's thread, so closing them is posted there. Waiting
  // clients see their connection close without an answer.
  asio::post(impl_->io, [impl = impl_, sessions] {
    beast::error_code ignored;
    impl->acceptor.close(ignored);
    for (const auto& s : sessions) {
      if (s->linger_) s->linger_->cancel();
      s->EndWait();
      s->socket_.shutdown(tcp::socket::shutdown_both, ignored);
      s->socket_.close(ignored);
    }
    // With the listener and every connection closed, the pending operations end with errors and run()
    // returns.
  });
  if (impl_->thread.joinable()) {
    // A thread cannot join itself. When Close runs on the server's own thread, it is detached
    // instead, and its own reference to impl keeps the io context alive until run() returns.
    if (impl_->thread.get_id() == std::this_thread::get_id()) {
      impl_->thread.detach();
    } else {
      impl_->thread.join();
    }
  }
}

}  // namespace kv::nodes::net
