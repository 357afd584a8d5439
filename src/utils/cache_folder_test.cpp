// The download cache's folders and file test.
#include "utils/cache_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kv::utils {
namespace {

namespace fs = std::filesystem;

// Checks which paths FileExists accepts, using a scratch folder under TMPDIR, and that CacheDir
// builds on HOME; both variables must be set.
TEST(FileExistsTest, OnlyFilesCount) {
  fs::path dir = fs::path(std::getenv("TMPDIR")) / "exists";
  fs::create_directories(dir / "sub");
  std::ofstream(dir / "f") << "x";
  EXPECT_TRUE(FileExists(dir.string(), "f"));
  EXPECT_FALSE(FileExists(dir.string(), "sub"));
  EXPECT_FALSE(FileExists(dir.string(), "none"));
  // Here the parent is a regular file, so the lookup itself fails, and the result must still be a
  // plain false.
  EXPECT_FALSE(FileExists((dir / "f").string(), "below-a-file"));
}

TEST(CacheDirTest, SitsUnderHome) {
  auto c = CacheDir();
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(*c, std::string(std::getenv("HOME")) + "/.config/kelvardine/.cache");
}

}  // namespace
}  // namespace kv::utils
