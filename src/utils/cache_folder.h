// The local download cache: its folders, the file test the downloads build on, and the pair a download
// authenticates with (the download itself is lib/http/download_file.h).
#pragma once

#include <string>

#include "platform/result.h"

namespace kv::utils {

// The home folder: $HOME, else the password database's entry. Fails when neither gives one.
Result<std::string> UserHomeDir();
// <home>/.config/kelvardine/.cache
Result<std::string> CacheDir();

// True when folder/name exists and is not a folder; false when it is missing or cannot be examined.
bool FileExists(const std::string& folder, const std::string& name);

// The pair for HTTP basic authentication of a download.
struct Credentials {
  std::string Username;
  std::string Password;
};

}  // namespace kv::utils
