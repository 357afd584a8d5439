// The connect command.
#include "agent/connect.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "agent/login.h"
#include "agent/loop.h"
#include "agent/machine_info.h"
#include "agent/ws_client.h"
#include "input/ui.h"
#include "platform/signals.h"
#include "session/workspace.h"

namespace kv::agent {
namespace {

// Holds the first signal; later ones are dropped.
struct SignalSlot {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<int> signo;

  void Put(int s) {
    std::lock_guard lock(mu);
    if (signo) return;
    signo = s;
    cv.notify_all();
  }
  int Wait() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return signo.has_value(); });
    return *signo;
  }
};

}  // namespace

int RunConnect(const Flags& flags) {
  input::InitUI(flags.stdinPrompts);
  // Plain HTTP and WebSocket are chosen only for a workspace on this machine (see session::checkSSL).
  session::SetWorkspaceURL(flags.workspace);
  std::string token = Login(flags.workspace, flags.identity);
  std::string info = generateMachineInfo();

  // Shared with the signal watcher, which may still deliver after this run has returned.
  auto slot = std::make_shared<SignalSlot>();
  std::thread([info, token, ws = flags.workspace] { RunLoop(info, token, ws); }).detach();
  platform::CatchTerminationSignals([slot](int signo) { slot->Put(signo); });
  slot->Wait();
  CloseCurrentClient();
  return 0;
}

}  // namespace kv::agent
