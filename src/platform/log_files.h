// Folders and files for logs, which hold flow data and console lines: folders 0700, files 0600, no step
// that is made or opened here is ever a symbolic link, and nothing another user made is used.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kv::platform {

// Creates the folder at path (0700) when it is missing, with its missing parents when `parents` (each
// made 0700). The folder itself (a symbolic link there is not followed) must then be a folder of this
// user; its group and other permission bits are taken away. Parents that exist are left as they are.
// Fails "mkdir <path>: <reason>", or "open <path>: <reason>" when what stands there is no such folder.
Result<void> MakePrivateFolder(const std::string& path, bool parents = false);

// This user's folder for `name` in the temporary folder `temp`: "<temp>/<name>-<uid>", made as
// MakePrivateFolder makes one. When that name is taken by anything else (another user's folder, a link,
// a file), a new folder "<temp>/<name>-<uid>-XXXXXX" of this process is made instead. Fails with the
// reason the folder could not be made.
Result<std::string> PrivateTempFolder(const std::string& temp, std::string_view name);

// Opens the file `name` for appending in the folder `day` of `folder`: the day folder is made (0700) or
// taken as MakePrivateFolder does, inside `folder` as given, and the file is created 0600 when missing.
// An existing file is used only when it is a plain file of this user with no other link to it (it loses
// its group and other permission bits); a symbolic link at either step is never followed. The stream is
// close-on-exec; the caller may give it a buffer of its own before the first write. Fails "mkdir <day path>:
// <reason>" or "open <path>: <reason>".
Result<std::FILE*> OpenPrivateLog(const std::string& folder, const std::string& day, const std::string& name);

}  // namespace kv::platform
