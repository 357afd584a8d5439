// Home and temporary folders on Linux.
#include "platform/home.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace kv::platform {

// Picks folders from the environment first, treating an empty variable like an unset one. The home
// folder falls back to the user database, the temporary one to /tmp, and the log folder to a path
// under home. None of them is created or checked here.
Result<std::string> HomeDir() {
  if (const char* h = std::getenv("HOME"); h && *h) return std::string(h);
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir) {
    return std::string(found->pw_dir);
  }
  return Fail("$HOME is not defined");
}

std::string TempDir() {
  if (const char* t = std::getenv("TMPDIR"); t && *t) return t;
  return "/tmp";
}

Result<std::string> DefaultLogDir() {
  if (const char* s = std::getenv("XDG_STATE_HOME"); s && *s) return std::string(s) + "/kelvardine/logs";
  auto home = HomeDir();
  if (!home) return std::unexpected(home.error());
  return *home + "/.local/state/kelvardine/logs";
}

}  // namespace kv::platform
