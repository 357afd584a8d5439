// Test support of the file-system tests: a fresh folder per test and small file helpers.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/files.h"
#include "runtime/testing/run_node.h"

namespace kv::nodes::filesystem::testing {

namespace fs = std::filesystem;
using runtime::testing::OutputJson;
using runtime::testing::Ref;
using runtime::testing::RunNode;

// Gives each test its own directory in dir_, set by SetUp before the test body runs. P turns a
// name relative to it into a full path, and Put builds on P, so both take relative names, while
// Slurp and Mode expect the full path that P or Put returned.
class FsTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = runtime::testing::FreshTestDir(); }
  std::string P(const std::string& rel) const { return (dir_ / rel).string(); }
  std::string Put(const std::string& rel, std::string_view content) {
    auto p = P(rel);
    fs::create_directories(fs::path(p).parent_path());
    // The temporary stream closes at the end of this statement, so the content is on file before
    // the path is returned.
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  static std::string Slurp(const std::string& p) { return platform::ReadWholeFile(p).value_or("<missing>"); }
  static unsigned Mode(const std::string& p) {
    struct stat st {};
    // lstat describes a symlink itself, not its target. 0xFFFF cannot be a real result, since the
    // mask leaves at most 0xFFF.
    return lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFFu;
  }
  fs::path dir_;
};

// Expects a failure with this code and message.
inline void ExpectFailure(const runtime::Outcome<runtime::Output>& out, const std::string& code,
                          const std::string& message) {
  // On a success this leaves the helper before error() is read; the calling test still runs on.
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().Code, code);
  EXPECT_EQ(out.error().Message, message);
}

}  // namespace kv::nodes::filesystem::testing
