// The http-in and http-out nodes and the package's state: the server of the current run and the table of
// waiting requests by message id.
#include "nodes/net/http_in.h"

#include <map>
#include <mutex>

#include "json/parse.h"
#include "json/writer.h"
#include "runtime/handler.h"
#include "runtime/log.h"
#include "runtime/props.h"
#include "runtime/value.h"
#include "utils/id.h"
#include "utils/unicode.h"

namespace kv::nodes::net {
namespace {

// Turns HTTP requests into flow messages and flow messages back into HTTP answers. ServeRoute
// starts one server shared by the nodes and registers Serve, which files the waiting request under
// a fresh id and then emits a message carrying that id; HttpOutNode::Work looks the id up again
// and hands over the answer. An entry leaves the table through the OnEnd callback, whichever way
// the wait ends. One mutex guards the server and its address, the other only the table, and
// neither is taken while the other is held.
std::mutex g_mutex;  // the server, its address and the adding of routes
std::shared_ptr<HttpInServer> g_server;
std::string g_address;
std::string g_ip = "127.0.0.1";
std::int64_t g_port = 9090;

std::mutex g_resp_mutex;  // the waiting requests
std::map<std::string, std::shared_ptr<PendingRequest>> g_resp_chans;

void PutResponseChannel(const std::string& id, std::shared_ptr<PendingRequest> p) {
  std::lock_guard lock(g_resp_mutex);
  g_resp_chans[id] = std::move(p);
}

// Hands out a shared owner, so the request stays alive after the lock is released even if its
// entry is erased meanwhile.
std::shared_ptr<PendingRequest> FindResponseChannel(const std::string& id) {
  std::lock_guard lock(g_resp_mutex);
  auto it = g_resp_chans.find(id);
  return it == g_resp_chans.end() ? nullptr : it->second;
}

// Erases only while the id still maps to this very request. The pointer is compared and not
// dereferenced.
void RemoveResponseChannel(const std::string& id, const PendingRequest* p) {
  std::lock_guard lock(g_resp_mutex);
  if (auto it = g_resp_chans.find(id); it != g_resp_chans.end() && it->second.get() == p)
    g_resp_chans.erase(it);
}

bool IsMethod(const std::string& m) {
  return m == "GET" || m == "PUT" || m == "POST" || m == "PATCH" || m == "DELETE";
}

// One request made a flow message: headers and cookies by lower-case name, the body as an object when it is
// a JSON object (or null), else as text.
Result<void> Serve(const HttpInConfig& cfg, const IncomingRequest& req,
                   std::shared_ptr<PendingRequest> pending) {
  std::string id = utils::NewId();
  nlohmann::json msg = nlohmann::json::object();
  nlohmann::json headers = nlohmann::json::object();
  nlohmann::json cookies = nlohmann::json::object();
  for (const auto& [name, value] : req.headers) {
    auto key = utils::ToLower(name);
    // The first of several headers with the same lower-case name is kept, but each Cookie header
    // is still parsed below.
    if (!headers.contains(key)) headers[key] = value;
    if (key != "cookie") continue;
    std::string_view rest = value;
    // For `Session=s1; session="s2"; x` the first part stores session = s1, the second is trimmed,
    // unquoted and overwrites it with s2, and x is skipped because it has no '='. The last cookie
    // of a name therefore wins, unlike headers.
    while (!rest.empty()) {
      auto semi = rest.find(';');
      auto part = rest.substr(0, semi);
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
      while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
      auto eq = part.find('=');
      if (eq == std::string_view::npos || eq == 0) continue;
      std::string v(part.substr(eq + 1));
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      cookies[utils::ToLower(part.substr(0, eq))] = v;
    }
  }
  msg["id"] = id;
  if (auto r = runtime::SetInterfaceValue(msg, cfg.OutHeaders, std::move(headers)); !r)
    return Fail(r.error().Message);
  if (auto r = runtime::SetInterfaceValue(msg, cfg.OutCookies, std::move(cookies)); !r)
    return Fail(r.error().Message);
  // A body that is no JSON object (or nests too deep to be read) is passed on as its text.
  auto body = json::Parse(req.body);
  // `{"q":1}` becomes an object and `null` a JSON null, while `[1,2]` stays the text "[1,2]".
  nlohmann::json value =
      (body && (body->is_object() || body->is_null())) ? std::move(*body) : nlohmann::json(req.body);
  if (auto r = runtime::SetInterfaceValue(msg, cfg.OutBody, std::move(value)); !r)
    return Fail(r.error().Message);

  // The callback and the table entry must be in place before EmitInput, since the flow may answer
  // from another thread before that call returns. The callback holds a plain pointer because the
  // request stores the callback itself: a shared one would make the request own itself.
  pending->OnEnd([id, p = pending.get()] { RemoveResponseChannel(id, p); });
  PutResponseChannel(id, pending);
  if (auto text = json::Write(msg)) {
    // A request the flow cannot take is answered at once rather than left waiting.
    if (auto in = runtime::EmitInput(cfg.Common.Guid, std::move(*text)); !in) return in;
  }
  return {};
}

}  // namespace

void HttpInNode::ServeRoute() {
  std::lock_guard lock(g_mutex);
  // The properties are read only when a server is made, so a change to them takes effect after the
  // current server has been closed.
  if (!g_server) {
    const auto& props = runtime::GetProps();
    g_port = props.GetInt("core.net.httpin.port", g_port);
    if (auto ip = props.GetString("core.net.httpin.ip")) g_ip = *ip;
    g_server = std::make_shared<HttpInServer>();
    auto max_body = props.GetInt("core.net.httpin.maxbody", static_cast<std::int64_t>(kDefaultMaxBody));
    // Zero or a negative limit falls back to the default of 64 MiB.
    g_server->SetBodyLimit(max_body > 0 ? static_cast<std::uint64_t>(max_body) : kDefaultMaxBody);
    auto addr = g_server->Listen(g_ip, static_cast<int>(g_port));
    if (addr) {
      g_address = *addr;
      runtime::PrintPlain("⇨ http server started on " + *addr + "\n");
    } else {
      g_address.clear();
      runtime::LogError(addr.error().text);
    }
  }
  server_ = g_server;
  if (config_.OptEndpoint.empty()) return;
  if (config_.OptEndpoint[0] != '/') config_.OptEndpoint.insert(config_.OptEndpoint.begin(), '/');
  if (!IsMethod(config_.OptMethod)) return;
  // The handler gets its own copy of the config, so it does not depend on the node's lifetime.
  HttpInConfig cfg = config_;
  g_server->AddRoute(
      config_.OptMethod, config_.OptEndpoint,
      [cfg](const IncomingRequest& req, std::shared_ptr<PendingRequest> p) { return Serve(cfg, req, p); });
}

runtime::Outcome<> HttpInNode::OnClose(const runtime::Context&) {
  std::shared_ptr<HttpInServer> closing;
  {
    std::lock_guard lock(g_mutex);
    auto mine = server_.lock();
    // Several nodes share one server and the first close takes it down. For the others the weak
    // pointer has expired or no longer matches g_server, so a late close cannot stop a newer
    // server.
    if (!mine || mine != g_server) return {};
    closing = std::move(g_server);
    g_address.clear();
  }
  // Close waits for the server's thread, so it runs after g_mutex is released and does not hold up
  // ServeRoute or HttpInAddress.
  closing->Close();
  return {};
}

runtime::Outcome<runtime::Output> HttpInNode::OnMessage(const runtime::Context&, std::string_view msg) {
  if (!runtime::DecodeMessage(msg))
    return runtime::Failed("Core.Net.HttpIn.OnMessage", "Message parse error");
  runtime::Delay(config_.Common.DelayBefore);
  runtime::Delay(config_.Common.DelayAfter);
  return runtime::Output::None();
}

runtime::Outcome<> HttpInNode::Started(const std::shared_ptr<HttpInNode>& node,
                                       const std::shared_ptr<runtime::NodeHandler>&,
                                       const runtime::Context&) {
  const std::string& method = node->config().OptMethod;
  if (method.empty() || method == "_") {
    return runtime::Failed("Core.Net.HttpIn.ErrNoMethod", "Http method is not selected");
  }
  // The route is in place before the creation is answered, so that the flow's first requests find it.
  node->ServeRoute();
  return {};
}

runtime::Outcome<runtime::Reply> HttpOutNode::Work(const runtime::Context&, std::string_view raw,
                                                   nlohmann::json& msg) {
  std::shared_ptr<PendingRequest> pending;
  if (msg.is_object() && msg.contains("id") && msg["id"].is_string())
    pending = FindResponseChannel(msg["id"]);
  if (!pending) return runtime::Failed("Core.Net.HttpOut.ErrRequest", "Request not found");
  // Everything that can fail is read before Answer is called, so a bad status or a missing value
  // leaves the request waiting and a later message can still answer it.
  auto status = runtime::GetIntValue(raw, config_.InStatus);
  if (!status) return std::unexpected(std::move(status).error());
  if (*status < 100 || *status > 999)
    return runtime::Failed("Core.Net.HttpOut.ErrStatus", "Invalid status code");
  auto body = runtime::GetInterfaceValue(raw, config_.InBody);
  if (!body) return std::unexpected(std::move(body).error());
  auto headers = runtime::GetInterfaceValue(raw, config_.InHeaders);
  if (!headers) return std::unexpected(std::move(headers).error());
  auto cookies = runtime::GetInterfaceValue(raw, config_.InCookies);
  if (!cookies) return std::unexpected(std::move(cookies).error());
  // The configured pairs are written last and replace entries of the same name from the message. A
  // value that is no object counts as an empty one.
  auto merged = [](nlohmann::json v, const std::vector<NameValue>& fixed) {
    if (!v.is_object()) v = nlohmann::json::object();
    for (const auto& nv : fixed) v[nv.Name] = nv.Value;
    return v;
  };
  HttpAnswer answer{static_cast<int>(*status), merged(std::move(*headers), config_.InCustomHeaders),
                    merged(std::move(*cookies), config_.InCustomCookies), std::move(*body)};
  // False here means that the wait ended, or another message answered, after the lookup above.
  if (!pending->Answer(std::move(answer)))
    return runtime::Failed("Core.Net.HttpOut.ErrRequest", "Request not found");
  return runtime::Reply::PassOn();
}

std::string HttpInAddress() {
  std::lock_guard lock(g_mutex);
  return g_address;
}

}  // namespace kv::nodes::net
