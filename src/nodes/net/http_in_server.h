// The HTTP server that http-in nodes serve their routes on: one per flow run, listening on one address, a
// route per method and path. A request on a route is handed to the route's handler, which makes it a flow
// message and leaves the request waiting; the answer comes later from any thread. Requests without a route
// are answered by the server itself: 404 for an unknown path, 405 for another method, 500 when the handler
// fails, 413 for a body over the limit, each with the JSON body {"message": <reason phrase>} (none for HEAD).
// A client that sends "Expect: 100-continue" gets "100 Continue" as soon as the header is read. Answer
// headers whose name or value holds CR, LF or NUL are left out, with a log line.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace kv::nodes::net {

// What an http-out node hands the waiting request.
struct HttpAnswer {
  int Status = 200;
  nlohmann::json Headers;  // an object: name -> text
  nlohmann::json Cookies;  // an object: name -> text
  nlohmann::json Body;     // a text is sent as text/plain, anything else as JSON
};

inline constexpr std::uint64_t kDefaultMaxBody = 64ull << 20;

struct IncomingRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // as received, Host left out
  std::string body;
};

// One waiting request. Answer may be called from any thread, once: later calls return false.
class PendingRequest {
 public:
  virtual ~PendingRequest() = default;
  virtual bool Answer(HttpAnswer answer) = 0;
  // Runs once when the wait ends: answered, the client gone, or the server closed.
  virtual void OnEnd(std::function<void()> fn) = 0;
};

class HttpInServer {
 public:
  // Called on the server's thread. A failure answers 500.
  using Handler = std::function<Result<void>(const IncomingRequest&, std::shared_ptr<PendingRequest>)>;

  HttpInServer();
  ~HttpInServer();  // closes
  HttpInServer(const HttpInServer&) = delete;
  HttpInServer& operator=(const HttpInServer&) = delete;

  // The largest request body taken; a longer one is answered 413 (and logged) without being read. Set
  // before Listen.
  void SetBodyLimit(std::uint64_t bytes);
  // Binds ip:port (port 0: any free port) and serves in a thread of its own. Returns "ip:port" as bound.
  Result<std::string> Listen(const std::string& ip, int port);
  // Adds or replaces the route of method and path.
  void AddRoute(const std::string& method, const std::string& path, Handler handler);
  // Closes the listener and every connection; each waiting request's wait ends. Idempotent.
  void Close();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace kv::nodes::net
