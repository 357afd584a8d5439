// The commands that build and start a plug-in, by kind (git working copy or prebuilt) and language.
#pragma once

#include <optional>
#include <string>

#include "platform/child_process.h"
#include "platform/result.h"
#include "plugins/plugin.h"

namespace kv::plugins {

using platform::Child;
using platform::Command;

// The build step of a git plug-in's language, run in dir: none for "js" and "py"; "Unknown language" for
// a language this table does not know (names are matched exactly).
Result<std::optional<Command>> GetBuildCmd(const std::string& lang, const std::string& dir);

// The run command of the plug-in at this version. A git plug-in runs in its version folder by its
// language ("Unknown language" otherwise); a prebuilt "java" plug-in runs "java -jar plugin.jar" in its
// folder; any other prebuilt plug-in runs LastEntry(folder) with no arguments in its folder. Fails as
// ParseRepository does for a URL or version that cannot name a folder.
Result<Command> GetExecCmd(const Plugin& plugin, const std::string& version);

// The folder of a prebuilt plug-in's version: PluginDir()/bin/<parts>/<version>.
Result<std::string> BinaryFolder(const std::string& repository, const std::string& version);

// The name of the last entry met by a depth-first walk of folder in lexical order (the folder itself
// first; entries that cannot be examined skipped; symbolic links not followed), joined directly to
// folder. An empty folder gives folder/<its own name>.
std::string LastEntry(const std::string& folder);

}  // namespace kv::plugins
