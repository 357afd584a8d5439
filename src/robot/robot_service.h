// The robot's command service: what the cloud's "run" and "stop" commands do, handed on to the flow service.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace kv::robot {

// The flow service as the command service sees it; start-up installs the real one with SetFlowControl.
class FlowControl {
 public:
  virtual ~FlowControl() = default;
  // Sets up and starts the flow the command's message names; returns when it runs or has failed. The
  // failure's text ("busy", "failed", "plugin" or the flow parser's text), or nothing on success.
  virtual std::optional<std::string> RunFlow(const nlohmann::json& message) = 0;
  // Stops the running flow (nothing when none runs) and forgets the started plug-ins and the plug-in list.
  virtual void StopFlow() = 0;
};

// Installs the process's flow service; nullptr removes it. Safe against concurrent RobotService calls: a
// call that already runs finishes on the service it started with.
void SetFlowControl(std::shared_ptr<FlowControl> fc);

// The command service of the WebSocket loop. Stateless; every value reaches the same flow service.
class RobotService {
 public:
  // The flow service's failure text, or nothing on success. Without an installed flow service the run
  // fails with "failed"; an exception escaping the flow service becomes its text (never propagates).
  std::optional<std::string> RunFlow(const nlohmann::json& data) const;
  // Without an installed flow service nothing happens; exceptions are swallowed.
  void StopFlow() const;
};

}  // namespace kv::robot
