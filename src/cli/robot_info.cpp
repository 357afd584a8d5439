// Robot information: what the proxy learns about this robot when it connects.
#include "cli/robot_info.h"

#include "json/writer.h"
#include "lib/codec/codec.h"
#include "platform/machine_id.h"

namespace kv::cli {

std::string EncodeRobotInfo(const RobotInfo& info) {
  nlohmann::ordered_json j;
  j["os"] = info.OS;
  j["arch"] = info.Arch;
  j["machine_id"] = info.MachineID;
  j["robot_id"] = info.RobotID;
  j["robot_name"] = info.RobotName;
  j["robot_version"] = info.RobotVersion;
  // Texts only: the writer cannot fail on them.
  return lib::codec::Base64Encode(json::WriteOrdered(j).value_or("{}"));
}

std::string generateRobotInfo(const std::string& robotName, const std::string& robotID) {
  RobotInfo info{"linux", "amd64", platform::MachineId().value_or(""), robotID, robotName, kRobotVersion};
  return EncodeRobotInfo(info);
}

}  // namespace kv::cli
