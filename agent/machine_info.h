// What the proxy learns about this machine when the agent connects: the user part of its basic
// authorization.
#pragma once

#include <string>

namespace kv::agent {

struct MachineInfo {
  std::string OS;
  std::string Arch;
  std::string MachineID;
  std::string MachineName;
};

// Standard base64 (padded) of the JSON {"os", "arch", "machine_id", "machine_name"}, keys in that order.
std::string EncodeMachineInfo(const MachineInfo& info);

// This machine: "linux", "amd64", the machine identifier (a new random UUID when none can be read) and the
// host name (empty when it cannot be read).
std::string generateMachineInfo();

// A random version-4 UUID in its 36-character lower-case text form.
std::string NewRandomUuid();

}  // namespace kv::agent
