// The connect command: file log, prompt style, workspace endpoints, login, robot information, the WebSocket
// command loop as a background task, then the wait for a termination signal or the cloud's "disconnect".
#include "main/connect.h"

#include <memory>
#include <string>
#include <thread>

#include "cli/robot_info.h"
#include "flow/service.h"
#include "input/ui.h"
#include "logging/logging.h"
#include "platform/signals.h"
#include "session/login.h"
#include "session/workspace.h"
#include "websocket/loop.h"
#include "websocket/signal_queue.h"

namespace kv::robotmain {

int RunConnect(const cli::Flags& flags) {
  logging::InitFileLogger(flags.logDir);
  input::InitUI(flags.stdinPrompts);
  session::SetWorkspaceURL(flags.workspace);

  auto login = session::Login(flags.workspace, flags.identity);
  if (!login) {
    // The login wrote "Server connection failed: ..." on standard error; no console line.
    if (login.error().serverUnreachable) return 1;
    logging::Error("connecting", login.error().text);
    return 0;
  }

  // Shared with the signal watcher, which may still deliver after this run has returned.
  auto queue = std::make_shared<websocket::SignalQueue>();
  const std::string robotInfo = cli::generateRobotInfo(login->robotName, login->robotID);
  websocket::SetProxyURLSource([] { return session::ProxyURL(); });
  std::thread loop(
      [&, queue] { websocket::RunLoop(flags.workspace, robotInfo, login->token, *queue, flow::Service()); });
  platform::CatchTerminationSignals([queue](int signo) { queue->Put(signo); });
  queue->Wait();

  // A running flow is stopped while the connection can still carry its "stop2" event.
  (void)flow::Service().StopFlow({});
  websocket::Stop();
  loop.join();
  return 0;
}

}  // namespace kv::robotmain
