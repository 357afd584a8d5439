// The robot's command service.
#include "robot/robot_service.h"

#include <exception>
#include <mutex>
#include <utility>

namespace kv::robot {
namespace {

std::mutex& FlowMutex() {
  static std::mutex mu;
  return mu;
}

std::shared_ptr<FlowControl>& FlowSlot() {
  static std::shared_ptr<FlowControl> fc;
  return fc;
}

std::shared_ptr<FlowControl> CurrentFlowControl() {
  std::lock_guard lock(FlowMutex());
  return FlowSlot();
}

}  // namespace

void SetFlowControl(std::shared_ptr<FlowControl> fc) {
  std::lock_guard lock(FlowMutex());
  FlowSlot() = std::move(fc);
}

std::optional<std::string> RobotService::RunFlow(const nlohmann::json& data) const {
  auto fc = CurrentFlowControl();
  if (!fc) return std::string("failed");
  try {
    return fc->RunFlow(data);
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (...) {
    return std::string("failed");
  }
}

void RobotService::StopFlow() const {
  auto fc = CurrentFlowControl();
  if (!fc) return;
  try {
    fc->StopFlow();
  } catch (...) {
  }
}

}  // namespace kv::robot
