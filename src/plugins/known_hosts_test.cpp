// Which known-hosts files the SSH host-key check reads.
#include <gtest/gtest.h>

#include <cstdlib>

#include "plugins/git.h"

namespace kv::plugins {
namespace {

TEST(KnownHostsTest, FilesFromTheEnvironmentOrTheDefaults) {
  setenv("SSH_KNOWN_HOSTS", "/a/kh:/b/kh", 1);
  EXPECT_EQ(KnownHostsFiles(), (std::vector<std::string>{"/a/kh", "/b/kh"}));
  unsetenv("SSH_KNOWN_HOSTS");
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(KnownHostsFiles(),
            (std::vector<std::string>{"/home/u/.ssh/known_hosts", "/etc/ssh/ssh_known_hosts"}));
}

}  // namespace
}  // namespace kv::plugins
