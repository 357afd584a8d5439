// Namespaces, repository kinds, install folders and the source checks.
#include "plugins/repository.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kv::plugins {
namespace {

// The cut is at the last dot only, so "a..b" keeps its first dot and gives "a.", and a type
// without a dot has the empty namespace.
TEST(RepositoryTest, NamespaceDropsTheLastDottedPart) {
  struct Case {
    std::string_view type, want;
  } cases[] = {
      {"Acme.Tools.echo", "Acme.Tools"}, {"Acme.echo", "Acme"}, {"echo", ""}, {"a..b", "a."}, {"", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(NamespaceOf(c.type), c.want);
  }
}

TEST(RepositoryTest, KindsOfRepository) {
  struct Case {
    std::string_view url;
    bool binary, ssh;
  } cases[] = {
      {"https://h/x/tool.zip", true, false},          {"https://h/x/tool.tar.gz", true, false},
      {"https://h/x/tool.tgz", true, false},          {"https://h/x/tool.tar.zst", true, false},
      {"https://h/x/tool.gz", true, false},           {"https://h/x/tool.exe", true, false},
      {"https://h/x/tool.ZIP", false, false},         {"https://h/x/tool.git", false, false},
      {"git@h:team/tool.git", false, true},           {"ssh://git@h/team/tool.git", false, false},
      {"https://user@h/team/tool.git", false, false}, {"gitx@h:t.git", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(IsBinaryRepo(c.url), c.binary);
    EXPECT_EQ(isSSHURL(c.url), c.ssh);
  }
}

TEST(RepositoryTest, GitFoldersFromHostAndPath) {
  // PluginDir() starts from HOME, so fixing it makes the expected absolute paths the same on every
  // machine. The value stays set for the tests that run later in this process.
  setenv("HOME", "/home/u", 1);
  struct Case {
    std::string_view url, version, want;  // want empty: refused
  } cases[] = {
      {"https://example.org/team/tool.git", "1.0.2",
       "/home/u/.config/kelvardine/plugins/src/example.org/team/tool/1.0.2"},
      {"git@example.org:team/tool.git", "1.0.2",
       "/home/u/.config/kelvardine/plugins/src/example.org/team/tool/1.0.2"},
      {"https://me@example.org/team/tool.git", "v2",
       "/home/u/.config/kelvardine/plugins/src/example.org/team/tool/v2"},
      {"https://127.0.0.1:8443/git/tool.git", "1.0",
       "/home/u/.config/kelvardine/plugins/src/127.0.0.1:8443/git/tool/1.0"},
      {"https://example.org/../../etc.git", "1.0", ""},
      {"git@example.org:../../x.git", "1.0", ""},
      {"https://example.org//x.git", "1.0", ""},
      {"tool.git", "1.0", ""},
      {"https://example.org/team/tool.git", "../../x", ""},
      {"https://example.org/team/tool.git", "-c", ""},
      {"https://example.org/team/tool.git", "", ""},
  };
  for (const auto& c : cases) {
    // Several rows repeat one URL with different versions, so only the pair identifies a failing
    // row.
    SCOPED_TRACE(std::string(c.url) + " " + std::string(c.version));
    auto got = ParseRepository(c.url, c.version);
    if (c.want.empty()) {
      // Only the refusal is checked, not its text, so a row passes whether the URL or the version
      // was rejected.
      EXPECT_FALSE(got.has_value());
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().text;
    EXPECT_EQ(got->dir, c.want);
    EXPECT_EQ(got->file, "");
  }
}

TEST(RepositoryTest, PrebuiltPartsDropKnownPieces) {
  // In the first row "api." is cut, and "2.0", "repositories" and "downloads" are dropped, leaving
  // bitbucket.org/team/tool; then the file name and version follow. The folder is relative here,
  // unlike the one for a ".git" URL. The two "shared" rows differ only in file name and must not
  // get the same folder.
  struct Case {
    std::string_view url, dir, file;  // dir empty: refused
  } cases[] = {
      {"https://api.bitbucket.org/2.0/repositories/team/tool/downloads/tool.zip",
       "bitbucket.org/team/tool/tool.zip/1.0", "tool.zip"},
      {"https://s3.amazonaws.com/bucket/releases/tool.tar.gz", "bucket/tool.tar.gz/1.0", "tool.tar.gz"},
      {"https://example.org/packages/tool.exe", "example.org/tool.exe/1.0", "tool.exe"},
      {"https://example.org/shared/a.tar.gz", "example.org/shared/a.tar.gz/1.0", "a.tar.gz"},
      {"https://example.org/shared/b.tar.gz", "example.org/shared/b.tar.gz/1.0", "b.tar.gz"},
      {"https://example.org/a/../tool.zip", "", ""},
      {"https://example.org/a/..", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // The version is a valid one throughout, so a refusal can only come from the URL.
    auto got = ParseRepository(c.url, "1.0");
    if (c.dir.empty()) {
      EXPECT_FALSE(got.has_value());
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().text;
    EXPECT_EQ(got->dir, c.dir);
    EXPECT_EQ(got->file, c.file);
  }
}

// Each URL goes through both checks, because SSH forms are good for git but not for a download. A
// host or user starting with "-" would be read by ssh as an option, and "ext::" makes git run a
// command. The download check goes by the scheme, not the ending, so the https ".git" URL passes
// it too.
TEST(RepositoryTest, OnlyVerifiedTransports) {
  struct Case {
    std::string_view url;
    bool git, download;
  } cases[] = {
      {"https://example.org/t.git", true, true},
      {"ssh://git@example.org/t.git", true, false},
      {"git@example.org:team/t.git", true, false},
      {"git@[example.org:2222]:team/t.git", true, false},
      {"git@[example.org:22x]:team/t.git", false, false},
      {"git@[-oProxyCommand=x:22]:t.git", false, false},
      {"http://example.org/t.git", false, false},
      {"git://example.org/t.git", false, false},
      {"file:///srv/t.git", false, false},
      {"/srv/t.git", false, false},
      {"ext::sh -c touch% /tmp/x.git", false, false},
      {"-oProxyCommand=x@h:t.git", false, false},
      {"git@-oProxyCommand=x:t.git", false, false},
      {"https://example.org/t\n.zip", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(CheckGitSource(c.url).has_value(), c.git);
    EXPECT_EQ(CheckDownloadSource(c.url).has_value(), c.download);
  }
}

// Some rows use only permitted characters and fail on their shape: "1..2" for the double dot,
// "1.lock" because git allows no ref name with that ending. In "1~2" the "~" is outside the set;
// git would read it as an ancestor of "1".
TEST(RepositoryTest, VersionsThatNameAFolderAndATag) {
  struct Case {
    std::string_view v;
    bool ok;
  } cases[] = {{"1.0.2", true}, {"v2.0-rc1", true}, {"1.0+build", true}, {"", false},   {"..", false},
               {"1..2", false}, {"-x", false},      {".1", false},       {"1.", false}, {"1.lock", false},
               {"a/b", false},  {"a b", false},     {"1~2", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(CheckVersion(c.v).has_value(), c.ok);
  }
}

}  // namespace
}  // namespace kv::plugins
