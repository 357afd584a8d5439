// The client of one open WebSocket connection to the cloud's proxy: its read loop, which carries out the
// cloud's commands, its single writer task, and its event pusher.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "lib/ws/connection.h"
#include "platform/result.h"
#include "robot/robot_service.h"
#include "runtime/events.h"
#include "websocket/handoff.h"
#include "websocket/messages.h"
#include "websocket/rate_limiter.h"

namespace kv::websocket {

// The transport lives in kv::lib::ws; the command loop names it as its own.
using lib::ws::Connection;
using lib::ws::Dial;
using lib::ws::DialOptions;
using lib::ws::ParseEndpoint;
using lib::ws::ParseProxy;

class WSClient final : public runtime::EventPusher, public std::enable_shared_from_this<WSClient> {
 public:
  // The cloud's "run" and "stop" commands reach svc, which must outlive the client.
  WSClient(std::shared_ptr<Connection> conn, robot::RobotService& svc);
  ~WSClient() override;

  // The read loop, on the caller's task; returns when the connection ends, a frame cannot be read as a
  // command, or the cloud said "disconnect". Installs this client as the engine's event pusher for its
  // duration and runs Write on a task of its own; on return the queue is closed (pending and later pushes
  // are dropped), the writer has ended and the network connection is closed. Call once.
  // A "run" is carried out on a task of its own (its set-up may install plug-ins for minutes), so "stop"
  // and other commands are answered meanwhile; its answer is queued when it is done. A "run" while another
  // is being set up is answered "busy" at once. A "stop" during a set-up stops the flow it starts.
  void Run();

  // Carries out one command: "run" (the command service's answer), "stop", "disconnect" (fails with the
  // message text, after the console line and marking the loop as disconnected), anything else does
  // nothing. The response carries the request's id, and code -1 with the failure's text when it failed.
  // An exception escaping the command service never propagates: a run answers with its text ("failed"
  // when it has none), a stop is answered as done.
  Result<Response> DoCmd(const Request& req);

  // The event pusher: paces to 25 a second (one every 40 ms, credit of ten after a quiet spell), cuts the
  // event's "payload" to 4096 bytes, and waits until the writer takes the frame. Returns at once, dropping
  // the event, when this client's writer no longer runs (or has not started: the connection ended). The
  // event of a node whose flow has stopped is dropped too, also while it waits its turn (see Discard).
  void Push(std::string data) override;
  // A flow has stopped: its pushes waiting for their turn, or for the writer, leave without sending.
  void Discard() override;

  // The writer task: takes frames from the queue, each written within 10 s. When the queue closes it sends
  // a close frame and ends; a failed write ends it and closes the network connection, so the read loop
  // ends too and the loop redials.
  void Write();

  // A close frame (errors ignored), then the network connection is closed. While the writer runs, the
  // close frame is its to send: it first writes the frame it has taken (a stopped flow's last event, say),
  // within 10 s in all.
  void Close();

 private:
  std::shared_ptr<Connection> conn_;
  robot::RobotService& svc_;
  Handoff msgChan_;
  RateLimiter rl_;
  std::thread writer_;
  std::mutex writer_mu_;
  std::condition_variable writer_cv_;
  bool writer_started_ = false;
  bool writer_done_ = false;
  // The task of the "run" in progress, if any.
  std::mutex run_mu_;
  std::thread runner_;
  bool running_ = false;
  std::atomic<std::uint64_t> stops_{0};  // "stop" commands so far

  // Closes the queue and sends away the pushes waiting for their turn.
  void EndQueue();
  void StartRun(const Request& req);
  void JoinRun();
  void StopFlow();
};

// Dials addr (ws:// or wss://) with "Authorization: Basic base64(robot:token)", through the HTTP proxy of
// the property "kelvardine.proxy" when it is set (a value that is not an http:// URL is printed as a plain
// line on standard output and the dial goes direct). The new client, serving the commands with svc, becomes
// the current one.
Result<std::shared_ptr<WSClient>> ConnectToProxy(std::string_view addr, std::string_view robot,
                                                 std::string_view token, robot::RobotService& svc);

// The most recently connected client; none before the first connection.
std::shared_ptr<WSClient> CurrentClient();

}  // namespace kv::websocket
