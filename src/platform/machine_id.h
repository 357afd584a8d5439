// A stable identifier of this machine and its host name, for the machine information sent to the cloud.
#pragma once

#include <string>

#include "platform/result.h"

namespace kv::platform {

// An upper-case UUID text derived from /etc/machine-id (falling back to /var/lib/dbus/machine-id) by
// HMAC-SHA256 under an application tag, so the raw machine id itself never leaves the machine.
// Fails when neither file can be read.
Result<std::string> MachineId();

// The same derivation from a given raw id (for tests).
std::string MachineIdFrom(const std::string& raw);

// The machine's host name as the kernel holds it; "" when it cannot be read.
std::string HostName();

}  // namespace kv::platform
