// The robot's command service: what the cloud's "run" and "stop" commands reach. The flow service is the
// one the robot runs (flow::FlowService implements it); the WebSocket command client is handed it at start-up
// and tests hand the client a stand-in.
#pragma once

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "runtime/node.h"

namespace kv::robot {

class RobotService {
 public:
  virtual ~RobotService();
  // Sets up and starts the flow the "run" command's message names; returns when it runs or has failed.
  // The failure's text ("busy", "failed", "plugin" or the flow parser's text) is the command's answer.
  virtual Result<void> RunFlow(const runtime::Context& ctx, const nlohmann::json& data) = 0;
  // Stops the running flow (nothing when none runs) and forgets the started plug-ins; always succeeds.
  virtual Result<void> StopFlow(const runtime::Context& ctx) = 0;
};

}  // namespace kv::robot
