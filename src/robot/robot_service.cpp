// The robot's command service.
#include "robot/robot_service.h"

namespace kv::robot {

RobotService::~RobotService() = default;

}  // namespace kv::robot
