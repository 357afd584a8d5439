// Build and run commands by kind and language, and the last entry of a prebuilt folder.
#include "plugins/command.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "plugins/repository.h"

namespace kv::plugins {
namespace {

namespace fs = std::filesystem;

TEST(CommandTest, BuildCommandsByLanguage) {
  struct Case {
    std::string lang;
    std::optional<Command> want;
    bool fails;
  } cases[] = {
      {"java", Command{"mvn", {"compile"}, "/d"}, false},
      {"cs", Command{"dotnet", {"build"}, "/d"}, false},
      {"go", Command{"go", {"build", "-o", "bin/plugin"}, "/d"}, false},
      {"js", std::nullopt, false},
      {"py", std::nullopt, false},
      {"JS", std::nullopt, true},
      {"rust", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    auto got = GetBuildCmd(c.lang, "/d");
    if (c.fails) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().text, "Unknown language");
      continue;
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want);
  }
}

TEST(CommandTest, RunCommandsOfGitPlugins) {
  setenv("HOME", "/home/u", 1);
  const std::string dir = "/home/u/.config/kelvardine/plugins/src/example.org/t/tool/1.0";
  struct Case {
    std::string lang;
    Command want;
  } cases[] = {
      {"java", {"mvn", {"exec:java", "-Dexec.mainClass=com.zunq.app.Plugin"}, dir}},
      {"cs", {"dotnet", {"run", "--no-build"}, dir}},
      {"go", {"go", {"run", "main.go"}, dir}},
      {"js", {"node", {"app.js"}, dir}},
      {"py", {"venv/Scripts/python_.exe", {"main.py"}, dir}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    Plugin p;
    p.Repository = "https://example.org/t/tool.git";
    p.Language = c.lang;
    auto got = GetExecCmd(p, "1.0");
    ASSERT_TRUE(got.has_value()) << got.error().text;
    EXPECT_EQ(*got, c.want);
  }
  Plugin p{.Repository = "https://example.org/t/tool.git", .Language = "rust"};
  EXPECT_EQ(GetExecCmd(p, "1.0").error().text, "Unknown language");
}

TEST(CommandTest, PrebuiltPluginsRunTheirLastEntryOrTheJar) {
  const char* tmp = std::getenv("TMPDIR");
  setenv("HOME", tmp ? tmp : "/tmp", 1);
  Plugin p{.Repository = "https://example.org/packages/tool.zip", .Language = "go"};
  auto folder = BinaryFolder(p.Repository, "1.0");
  ASSERT_TRUE(folder.has_value());
  fs::remove_all(*folder);
  fs::create_directories(*folder + "/b-sub");
  std::ofstream(*folder + "/a-first") << "x";
  std::ofstream(*folder + "/b-sub/zz") << "x";
  std::ofstream(*folder + "/b-tool") << "x";

  auto got = GetExecCmd(p, "1.0");
  ASSERT_TRUE(got.has_value());
  // "b-tool" sorts after "b-sub", whose own entry comes before it; the name is joined to the folder itself.
  EXPECT_EQ(*got, (Command{*folder + "/b-tool", {}, *folder}));
  fs::remove(*folder + "/b-tool");
  EXPECT_EQ(GetExecCmd(p, "1.0")->program, *folder + "/zz");

  p.Language = "java";
  EXPECT_EQ(*GetExecCmd(p, "1.0"), (Command{"java", {"-jar", "plugin.jar"}, *folder}));

  fs::remove_all(*folder);
  fs::create_directories(*folder);
  EXPECT_EQ(LastEntry(*folder), *folder + "/1.0") << "an empty folder names itself";
}

}  // namespace
}  // namespace kv::plugins
