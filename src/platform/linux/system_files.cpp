// The system-wide files on Linux.
#include "platform/system_files.h"

namespace kv::platform {

std::string MimeTypesFile() { return "/etc/mime.types"; }

std::string SshKnownHostsFile() { return "/etc/ssh/ssh_known_hosts"; }

}  // namespace kv::platform
