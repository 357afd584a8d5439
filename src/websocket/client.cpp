// The client of one open WebSocket connection to the cloud's proxy.
#include "websocket/client.h"

#include <chrono>
#include <exception>
#include <utility>

#include "json/writer.h"
#include "lib/codec/codec.h"
#include "lib/ws/url.h"
#include "logging/console_logger.h"
#include "runtime/log.h"
#include "runtime/props.h"
#include "runtime/runstate.h"
#include "utils/truncate.h"
#include "websocket/state.h"

namespace kv::websocket {
namespace {

constexpr std::chrono::seconds kWriteWait{10};
constexpr int kPushesPerSecond = 25;
constexpr std::size_t kFieldLimit = 64;
constexpr std::size_t kPacketLimit = 4096;

void ConsoleError(std::string_view msg) { logging::Console(logging::Level::kError, msg); }

// The disconnect command's text: the message itself when it is a text, else its JSON text (empty for null).
std::string DisconnectText(const nlohmann::json& m) {
  if (m.is_string()) return m.get<std::string>();
  if (m.is_null()) return {};
  return json::Write(m).value_or(std::string());
}

}  // namespace

WSClient::WSClient(std::shared_ptr<Connection> conn, robot::RobotService& svc)
    : conn_(std::move(conn)), svc_(svc), rl_(kPushesPerSecond) {}

WSClient::~WSClient() {
  EndQueue();
  if (writer_.joinable()) writer_.join();
  JoinRun();
}

void WSClient::Run() {
  {
    std::lock_guard lock(writer_mu_);
    if (writer_started_ || msgChan_.Closed()) return;
    writer_started_ = true;
  }
  runtime::SetEventPusher(shared_from_this());
  writer_ = std::thread([this] {
    Write();
    std::lock_guard lock(writer_mu_);
    writer_done_ = true;
    writer_cv_.notify_all();
  });
  for (;;) {
    auto frame = conn_->Read();
    if (!frame) {
      ConsoleError("Error reading from ws: " + frame.error().text);
      break;
    }
    auto req = DecodeRequest(*frame);
    if (!req) {
      ConsoleError("Error reading from ws: " + req.error().text);
      break;
    }
    if (req->Cmd.empty()) continue;
    if (req->Cmd == "run") {
      StartRun(*req);
      continue;
    }
    auto resp = DoCmd(*req);
    if (!resp) break;
    msgChan_.Send(EncodeResponse(*resp));  // dropped when the writer has stopped
  }
  runtime::SetEventPusher(nullptr);
  EndQueue();
  writer_.join();
  JoinRun();
  conn_->Shutdown();
}

void WSClient::StartRun(const Request& req) {
  std::unique_lock lock(run_mu_);
  if (running_) {
    lock.unlock();
    Response busy;
    busy.ID = req.ID;
    busy.Code = -1;
    busy.Error = "busy";
    msgChan_.Send(EncodeResponse(busy));
    return;
  }
  if (runtime::IsRunning()) {
    // A flow runs already: answer in order, before any command that follows (a "stop" right after this "run"
    // must not let it start a flow). The flow service answers "busy" at once.
    lock.unlock();
    auto resp = DoCmd(req);
    if (resp) msgChan_.Send(EncodeResponse(*resp));
    return;
  }
  if (runner_.joinable()) runner_.join();  // the previous run, finished but for its answer
  running_ = true;
  // Counted here, not on the new thread: a "stop" that comes before the thread gets going still counts.
  std::uint64_t stops = stops_.load();
  runner_ = std::thread([this, req, stops] {
    auto resp = DoCmd(req);
    // A "stop" that came while the flow was being set up finds it started only now.
    if (resp && resp->Code == 0 && stops_.load() != stops) StopFlow();
    {
      std::lock_guard lock(run_mu_);
      running_ = false;
    }
    if (resp) msgChan_.Send(EncodeResponse(*resp));  // dropped when the writer has stopped
  });
}

void WSClient::JoinRun() {
  std::thread t;
  {
    std::lock_guard lock(run_mu_);
    t = std::move(runner_);
  }
  if (t.joinable()) t.join();
}

void WSClient::StopFlow() {
  try {
    (void)svc_.StopFlow({});
  } catch (...) {
  }
}

Result<Response> WSClient::DoCmd(const Request& req) {
  std::optional<std::string> err;
  if (req.Cmd == "run") {
    try {
      if (auto r = svc_.RunFlow({}, req.Message); !r) err = r.error().text;
    } catch (const std::exception& e) {
      err = e.what();
    } catch (...) {
      err = "failed";
    }
  } else if (req.Cmd == "stop") {
    ++stops_;
    StopFlow();
  } else if (req.Cmd == "disconnect") {
    std::string text = DisconnectText(req.Message);
    ConsoleError(text);
    state::disconnected = true;
    return kv::Fail(text);
  }
  Response r;
  r.ID = req.ID;
  if (err) {
    r.Code = -1;
    r.Error = std::move(*err);
  }
  return r;
}

void WSClient::Push(std::string data) {
  // A push of a flow that stops meanwhile, or one still waiting when this client's writer stops, gives up
  // its place rather than holding up the pushes behind it.
  auto give_up = [this] { return msgChan_.Closed() || runtime::ForStoppedFlow(); };
  if (give_up()) return;
  if (!rl_.Take(give_up)) return;
  utils::Push p{std::move(data)};
  p.Truncate(kFieldLimit, kPacketLimit, "payload");
  msgChan_.Send(EncodePush(p.Message), [] { return runtime::ForStoppedFlow(); });
}

void WSClient::Discard() {
  rl_.Wake();
  msgChan_.Wake();
}

void WSClient::EndQueue() {
  msgChan_.Close();
  rl_.Wake();
}

void WSClient::Write() {
  for (;;) {
    std::optional<std::string> frame = msgChan_.Take();
    if (!frame) {
      ConsoleError("Write message failed");
      (void)conn_->WriteClose(kWriteWait);
      return;
    }
    if (auto r = conn_->WriteText(std::move(*frame), kWriteWait); !r) {
      ConsoleError("Error writing to ws: " + r.error().text);
      EndQueue();
      conn_->Shutdown();
      return;
    }
  }
}

void WSClient::Close() {
  std::unique_lock lock(writer_mu_);
  // Closed under the lock, so Run starts no writer from now on. A running writer finishes the frame it
  // holds, then sends the close frame itself; a close frame written from here could overtake that frame
  // and the cloud would never see it.
  EndQueue();
  if (writer_started_) {
    writer_cv_.wait_for(lock, kWriteWait, [&] { return writer_done_; });
    lock.unlock();
  } else {
    lock.unlock();
    (void)conn_->WriteClose(kWriteWait);
  }
  conn_->Shutdown();
}

Result<std::shared_ptr<WSClient>> ConnectToProxy(std::string_view addr, std::string_view robot,
                                                 std::string_view token, robot::RobotService& svc) {
  DialOptions opts;
  auto endpoint = ParseEndpoint(addr);
  if (!endpoint) return std::unexpected(endpoint.error());
  opts.endpoint = std::move(*endpoint);
  std::string credentials = std::string(robot) + ":" + std::string(token);
  opts.headers.emplace_back("Authorization", "Basic " + lib::codec::Base64Encode(credentials));

  if (auto proxy = runtime::GetProps().GetString("kelvardine.proxy"); proxy && !proxy->empty()) {
    auto u = ParseProxy(*proxy);
    if (u)
      opts.proxy = std::move(*u);
    else
      runtime::PrintPlain(u.error().text + "\n");
  }

  auto conn = Dial(opts, [](std::shared_ptr<Connection> c) { state::SetDialing(std::move(c)); });
  state::SetDialing(nullptr);
  if (!conn) return std::unexpected(conn.error());
  auto client = std::make_shared<WSClient>(std::move(*conn), svc);
  state::SetCurrent(client);
  return client;
}

std::shared_ptr<WSClient> CurrentClient() { return state::Current(); }

}  // namespace kv::websocket
