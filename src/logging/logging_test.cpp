#include "logging/logging.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "logging/diag_log.h"
#include "logging/filelog/filelog.h"
#include "platform/home.h"

namespace kv::logging {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The file of one severity under the day folders of root (there is one of each in this test).
std::string FileOf(const fs::path& root, std::string_view severity) {
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string name = e.path().filename().string();
    if (name.find(std::string(".") + std::string(severity) + ".txt") != std::string::npos)
      return Slurp(e.path());
  }
  return "<missing>";
}

// Strips the 19-byte header of every line.
std::vector<std::string> Bodies(const std::string& file) {
  std::vector<std::string> out;
  std::istringstream in(file);
  std::string line;
  while (std::getline(in, line)) out.push_back(line.substr(19));
  return out;
}

// One process-wide file log, so one test does the whole journey: the default folder, then the copies.
TEST(LoggingTest, InfoWarnErrorWriteTheConsoleAndCopyTheMessageToTheFileLog) {
  setenv("TZ", "UTC", 1);
  tzset();
  unsetenv("XDG_STATE_HOME");
  std::vector<std::string> lines;
  ConsoleOptions o;
  o.write = [&lines](std::string_view l) -> Result<void> {
    lines.emplace_back(l);
    return {};
  };
  o.now = [] { return std::chrono::system_clock::from_time_t(1588598521); };
  ConsoleLog().Reset(o);

  fs::path dir = platform::DefaultLogDir().value();
  ASSERT_FALSE(fs::exists(dir));
  InitFileLogger("");
  EXPECT_TRUE(fs::is_directory(dir));
  // The logs hold flow data: the folder, and those made above it (kelvardine, state), are the user's only.
  for (fs::path p : {dir, dir.parent_path(), dir.parent_path().parent_path()}) {
    SCOPED_TRACE(p.string());
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::mask, fs::perms::owner_all);
  }

  Info("connected", "Connected to example", {{"extra", 1}});
  Console(Level::kError, "Error reading from ws: EOF");
  Warn("", "careful");
  Error("failed", "Failed connecting, retrying in 30 seconds...");
  filelog::Flush();

  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(
      lines[0],
      R"({"extra":1,"level":"info","msg":"Connected to example","status":"connected","time":"2020-05-04T13:22:01Z"})"
      "\n");
  EXPECT_EQ(lines[1], R"({"level":"error","msg":"Error reading from ws: EOF","time":"2020-05-04T13:22:01Z"})"
                      "\n");
  EXPECT_EQ(lines[2], R"({"level":"warning","msg":"careful","time":"2020-05-04T13:22:01Z"})"
                      "\n");
  EXPECT_EQ(
      lines[3],
      R"({"level":"error","msg":"Failed connecting, retrying in 30 seconds...","status":"failed","time":"2020-05-04T13:22:01Z"})"
      "\n");

  // The direct console line is not copied; the copies carry the message alone.
  using V = std::vector<std::string>;
  EXPECT_EQ(Bodies(FileOf(dir, "INFO")),
            (V{"Connected to example\r", "careful\r", "Failed connecting, retrying in 30 seconds...\r"}));
  EXPECT_EQ(Bodies(FileOf(dir, "WARNING")),
            (V{"careful\r", "Failed connecting, retrying in 30 seconds...\r"}));
  EXPECT_EQ(Bodies(FileOf(dir, "ERROR")), (V{"Failed connecting, retrying in 30 seconds...\r"}));
  EXPECT_EQ(FileOf(dir, "INFO").substr(0, 1), "I");
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    SCOPED_TRACE(e.path().string());
    EXPECT_EQ(e.status().permissions() & fs::perms::mask,
              e.is_directory() ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
  }
  ConsoleLog().Reset({});
  unsetenv("TZ");
  tzset();
}

TEST(DiagLogTest, PrefixesLocalDateAndTime) {
  std::string got;
  SetDiagSink([&](std::string_view line) { got = line; });
  DiagLog("hello");
  SetDiagSink(nullptr);
  // "YYYY/MM/DD HH:MM:SS hello\n"
  ASSERT_EQ(got.size(), 20u + 6u) << got;
  EXPECT_EQ(got[4], '/');
  EXPECT_EQ(got[7], '/');
  EXPECT_EQ(got[10], ' ');
  EXPECT_EQ(got[13], ':');
  EXPECT_EQ(got[16], ':');
  EXPECT_EQ(got.substr(19), " hello\n");
}

}  // namespace
}  // namespace kv::logging
