// Serving one proxy connection.
#include "agent/ws_client.h"

#include <chrono>
#include <mutex>
#include <string>

#include "agent/proxy_env.h"
#include "lib/codec/codec.h"
#include "logging/console_logger.h"

namespace kv::agent {
namespace {

// A response of a few megabytes (a screen image) still fits this bound on a slow link.
constexpr std::chrono::seconds kWriteDeadline{60};
constexpr std::chrono::seconds kDialTimeout{45};

struct Shared {
  std::mutex mu;
  std::shared_ptr<WSClient> current;
  std::shared_ptr<lib::ws::Connection> dialing;
};

Shared& State() {
  static Shared* s = new Shared;  // never destroyed: the loop task may outlive main's statics
  return *s;
}

}  // namespace

WSClient::WSClient(std::shared_ptr<lib::ws::Connection> conn) : conn_(std::move(conn)) {}

void WSClient::Run() {
  for (;;) {
    auto text = conn_->Read();
    Result<Request> req = text ? DecodeRequest(*text) : std::unexpected(text.error());
    if (!req) {
      logging::Console(logging::Level::kError, "Error reading from ws: " + req.error().text);
      break;
    }
    if (req->Cmd.empty()) continue;
    Response resp = DoCmd(*req);
    if (auto w = conn_->WriteText(EncodeResponse(resp), kWriteDeadline); !w) {
      logging::Console(logging::Level::kError, "Error writing to ws: " + w.error().text);
      break;
    }
  }
  conn_->Shutdown();
}

Response WSClient::DoCmd(const Request& r) {
  Response resp{r.ID, 0, "", nullptr};
  auto fail = [&](const Failure& f) {
    resp.Code = -1;
    resp.Error = f.text;
    resp.Message = nullptr;
  };
  if (r.Cmd == "capture_image") {
    auto out = service_.CaptureImage(r.Message);
    if (out) {
      resp.Message = RecordJson(*out);
    } else {
      fail(out.error());
    }
  } else if (r.Cmd == "inspect_element") {
    auto out = service_.InspectElement(r.Message);
    if (out) {
      resp.Message = RecordJson(*out);
    } else {
      fail(out.error());
    }
  }
  return resp;
}

void WSClient::Close() { conn_->Shutdown(); }

Result<std::shared_ptr<WSClient>> ConnectToProxy(std::string_view addr, std::string_view robot,
                                                 std::string_view token) {
  lib::ws::DialOptions opts;
  auto endpoint = lib::ws::ParseEndpoint(addr);
  if (!endpoint) return std::unexpected(endpoint.error());
  opts.endpoint = std::move(*endpoint);
  auto proxy = ProxyFromEnvironment(opts.endpoint);
  if (!proxy) return std::unexpected(proxy.error());
  opts.proxy = std::move(*proxy);
  std::string credentials = std::string(robot) + ":" + std::string(token);
  opts.headers.emplace_back("Authorization", "Basic " + lib::codec::Base64Encode(credentials));
  opts.timeout = kDialTimeout;

  auto& s = State();
  auto conn = lib::ws::Dial(opts, [&s](std::shared_ptr<lib::ws::Connection> c) {
    std::lock_guard lock(s.mu);
    s.dialing = std::move(c);
  });
  {
    std::lock_guard lock(s.mu);
    s.dialing = nullptr;
  }
  if (!conn) return std::unexpected(conn.error());
  auto client = std::make_shared<WSClient>(std::move(*conn));
  std::lock_guard lock(s.mu);
  s.current = client;
  return client;
}

std::shared_ptr<WSClient> CurrentClient() {
  auto& s = State();
  std::lock_guard lock(s.mu);
  return s.current;
}

void CloseCurrentClient() {
  std::shared_ptr<WSClient> current;
  std::shared_ptr<lib::ws::Connection> dialing;
  {
    auto& s = State();
    std::lock_guard lock(s.mu);
    current = s.current;
    dialing = s.dialing;
  }
  if (dialing) dialing->Shutdown();
  if (current) current->Close();
}

}  // namespace kv::agent
