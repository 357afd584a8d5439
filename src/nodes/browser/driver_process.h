// What a WebDriver service needs of the machine besides its process (which platform::Child runs): a free
// local port, the owner of a temporary entry, and the browser profile folders of this robot and of
// robots that died without removing theirs.
#pragma once

#include <string>

#include "platform/result.h"

namespace kv::nodes::browser {

// A free TCP port on 127.0.0.1: bound to port 0, read back and closed again.
Result<int> FreeLocalPort();

// True when the file at path (not followed when it is a symbolic link) belongs to this process's
// effective user.
bool OwnedByCurrentUser(const std::string& path);

// A new folder "kelvardine-browser-<robot pid>-<random>" under `parent`, readable only by us.
Result<std::string> NewProfileDir(const std::string& parent);

// Removes, under `parent`, the profile folders (named as NewProfileDir names them) of robots that no
// longer run, and any left under this robot's own id by an earlier robot of the same id. Only our own
// user's folders are touched; failures are ignored. Call before this robot makes a profile.
void RemoveStaleProfileDirs(const std::string& parent);

}  // namespace kv::nodes::browser
