// Where the system-wide files the robot reads lie on this system.
#pragma once

#include <string>

namespace kv::platform {

// The system's table of MIME types by file name extension.
std::string MimeTypesFile();

// The system-wide list of known SSH host keys.
std::string SshKnownHostsFile();

}  // namespace kv::platform
