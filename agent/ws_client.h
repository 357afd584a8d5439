// One WebSocket connection of the agent to the cloud's proxy: the dial, the serving of requests one at a
// time, and the process-wide current client that the main task closes after a termination signal.
#pragma once

#include <memory>
#include <string_view>

#include "agent/service.h"
#include "agent/wire.h"
#include "lib/ws/connection.h"
#include "platform/result.h"

namespace kv::agent {

class WSClient {
 public:
  explicit WSClient(std::shared_ptr<lib::ws::Connection> conn);

  // Serves the connection on the caller's task until it fails: reads a request, answers it, reads the
  // next. A request with an empty "cmd" gets no answer. A message that cannot be read or is no request
  // writes "Error reading from ws: <reason>" and ends; a response that cannot be sent writes "Error
  // writing to ws: <reason>" and ends. The network connection is closed on return.
  void Run();

  // Answers one request by its "cmd": "capture_image" and "inspect_element" go to the services (code -1
  // with the service's error word on failure, message null); any other name gets code 0 and message null.
  Response DoCmd(const Request& r);

  // Closes the network connection without a close frame; a Run in progress ends. Idempotent.
  void Close();

 private:
  std::shared_ptr<lib::ws::Connection> conn_;
  AgentService service_;
};

// Dials addr (ws:// or wss://) with "Authorization: Basic base64(<robot>:<token>)", through the HTTP proxy
// the environment names (ProxyFromEnvironment), with a bound of 45 s on the whole dial. The new client
// becomes the current one.
Result<std::shared_ptr<WSClient>> ConnectToProxy(std::string_view addr, std::string_view robot,
                                                 std::string_view token);

// The most recently connected client; none before the first connection.
std::shared_ptr<WSClient> CurrentClient();

// Closes the current client's network connection, when there is one, and a dial in progress.
void CloseCurrentClient();

}  // namespace kv::agent
