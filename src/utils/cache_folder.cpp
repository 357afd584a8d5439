// The download cache's folders and file test.
#include "utils/cache_folder.h"

#include <filesystem>
#include <system_error>

#include "platform/home.h"

namespace kv::utils {

// Builds the cache path on the home folder, passing on a failure to find one, and tests for a file
// without throwing.
Result<std::string> UserHomeDir() { return platform::HomeDir(); }

Result<std::string> CacheDir() {
  auto home = UserHomeDir();
  if (!home) return std::unexpected(home.error());
  return *home + "/.config/kelvardine/.cache";
}

bool FileExists(const std::string& folder, const std::string& name) {
  std::error_code ec;
  // Follows symbolic links, so a link to a folder counts as a folder.
  auto st = std::filesystem::status(std::filesystem::path(folder) / name, ec);
  if (ec) return false;
  return std::filesystem::exists(st) && !std::filesystem::is_directory(st);
}

}  // namespace kv::utils
