// The message set of the robot's command service. The requests never travel on the wire; the command
// loop's answers are typed as the responses but are always null.
#pragma once

#include <string>

#include "json/decode.h"

namespace kv::robot {

struct RunFlowRequest {
  std::string WorkspaceID;
  std::string UserID;
  std::string StudioID;
  std::string RobotID;
  std::string FlowID;
  std::string FlowType;
};
KV_JSON_RECORD(RunFlowRequest, KV_NAMED(WorkspaceID, "workspaceID"), KV_NAMED(UserID, "userID"),
               KV_NAMED(StudioID, "studioID"), KV_NAMED(RobotID, "robotID"), KV_NAMED(FlowID, "flowID"),
               KV_NAMED(FlowType, "flowType"))

struct RunFlowResponse {
  std::string Code;
  bool Ok = false;
};
KV_JSON_RECORD(RunFlowResponse, KV_NAMED(Code, "code"), KV_NAMED(Ok, "ok"))

struct StopFlowRequest {
  std::string UserID;
  std::string StudioID;
  std::string RobotID;
};
KV_JSON_RECORD(StopFlowRequest, KV_NAMED(UserID, "userID"), KV_NAMED(StudioID, "studioID"),
               KV_NAMED(RobotID, "robotID"))

struct StopFlowResponse {
  std::string Code;
  bool Ok = false;
};
KV_JSON_RECORD(StopFlowResponse, KV_NAMED(Code, "code"), KV_NAMED(Ok, "ok"))

}  // namespace kv::robot
