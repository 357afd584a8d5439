// The identity of this robot on the proxy connection.
#pragma once

#include <string>

namespace kv::cli {

inline constexpr char kRobotVersion[] = "1.2.0";

struct RobotInfo {
  std::string OS;
  std::string Arch;
  std::string MachineID;
  std::string RobotID;
  std::string RobotName;
  std::string RobotVersion;
};

// Base64 (standard, padded) of the JSON {"os","arch","machine_id","robot_id","robot_name","robot_version"},
// keys in that order. A machine id that cannot be read is sent empty.
std::string generateRobotInfo(const std::string& robotName, const std::string& robotID);
// The same from a filled record (for tests).
std::string EncodeRobotInfo(const RobotInfo& info);

}  // namespace kv::cli
