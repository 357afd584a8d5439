/*
 * Checks how RobotService passes commands to whatever flow service SetFlowControl installed, using
 * a fake that records calls and can throw. An empty optional means the run succeeded; otherwise it
 * holds the failure's text. The installed service is shared beyond one RobotService object, so
 * each test sets it before use.
 */
#include "robot/robot_service.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "robot/messages.h"  // compiles on its own

namespace kv::robot {
namespace {

class FakeFlow : public FlowControl {
 public:
  std::optional<std::string> answer;
  bool throw_on_run = false;
  std::vector<nlohmann::json> runs;
  int stops = 0;
  // The message is recorded before the throw, so a failing run still counts as delivered.
  std::optional<std::string> RunFlow(const nlohmann::json& message) override {
    runs.push_back(message);
    if (throw_on_run) throw std::runtime_error("flow service broke");
    return answer;
  }
  void StopFlow() override {
    ++stops;
    throw std::runtime_error("ignored");
  }
};

TEST(RobotServiceTest, HandsCommandsToTheInstalledFlowService) {
  auto fake = std::make_shared<FakeFlow>();
  SetFlowControl(fake);
  RobotService svc;

  fake->answer = "busy";
  EXPECT_EQ(svc.RunFlow({{"flowID", "f1"}}), std::optional<std::string>("busy"));
  fake->answer.reset();
  EXPECT_EQ(svc.RunFlow({{"flowID", "f2"}}), std::nullopt);
  ASSERT_EQ(fake->runs.size(), 2u);
  EXPECT_EQ(fake->runs[1], (nlohmann::json{{"flowID", "f2"}}));

  fake->throw_on_run = true;
  // An exception's text becomes the command's answer.
  EXPECT_EQ(svc.RunFlow(nullptr), std::optional<std::string>("flow service broke"));

  svc.StopFlow();  // the flow service's exception does not escape
  EXPECT_EQ(fake->stops, 1);
  // Uninstalls the fake so that later tests do not reach it.
  SetFlowControl(nullptr);
}

TEST(RobotServiceTest, WithoutAFlowServiceRunFailsAndStopDoesNothing) {
  SetFlowControl(nullptr);
  RobotService svc;
  EXPECT_EQ(svc.RunFlow(nlohmann::json::object()), std::optional<std::string>("failed"));
  svc.StopFlow();
}

}  // namespace
}  // namespace kv::robot
