// The reconnecting loop.
#include "agent/loop.h"

#include <thread>

#include "agent/console.h"
#include "agent/ws_client.h"
#include "session/workspace.h"

namespace kv::agent {

void RunLoop(std::string robotID, std::string token, std::string ws) {
  for (;;) {
    // Built anew each round; RunConnect calls SetWorkspaceURL before it starts this loop.
    std::string addr = session::ProxyURL() + "/agent";
    Info("connecting", "Connecting to " + ws);
    auto client = ConnectToProxy(addr, robotID, token);
    if (!client) {
      Error("failed", "Failed connecting, retrying in 30 seconds...");
      // 30 units of 1000 ms, the 30 seconds the message names; change both together.
      std::this_thread::sleep_for(kWaitTime * 30);
      continue;
    }
    Info("connected", "Connected to " + ws);
    (*client)->Run();
    Info("disconnected", "Proxy Connection Closed");
    // Keeps a connection that closes at once from causing a tight redial loop.
    std::this_thread::sleep_for(kWaitTime);
  }
}

}  // namespace kv::agent
