// The SSH host-key check against known-hosts files.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "lib/codec/codec.h"
#include "plugins/git.h"

namespace kv::plugins {
namespace {

std::string Hashed(const std::string& salt, const std::string& name) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha1(), salt.data(), static_cast<int>(salt.size()),
       reinterpret_cast<const unsigned char*>(name.data()), name.size(), mac, &len);
  return "|1|" + lib::codec::Base64Encode(salt) + "|" +
         lib::codec::Base64Encode(std::string(reinterpret_cast<char*>(mac), len));
}

TEST(KnownHostsTest, AcceptsOnlyTheListedKeyOfTheHost) {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = tmp ? tmp : "/tmp";
  std::string file = dir + "/known_hosts";
  const std::string key = std::string("\0\0\0\x0bssh-ed25519\0\0\0\x20", 19) + std::string(32, 'k');
  const std::string other = std::string("\0\0\0\x0bssh-ed25519\0\0\0\x20", 19) + std::string(32, 'o');
  const std::string revoked = std::string("\0\0\0\x0bssh-ed25519\0\0\0\x20", 19) + std::string(32, 'r');
  {
    std::ofstream out(file);
    out << "# comment\n"
        << "plain.example,alias.example ssh-ed25519 " << lib::codec::Base64Encode(key) << "\n"
        << "[ported.example]:2222 ssh-ed25519 " << lib::codec::Base64Encode(key) << "\n"
        << Hashed("salt-salt-salt-salt!", "hashed.example") << " ssh-ed25519 "
        << lib::codec::Base64Encode(key) << "\n"
        << "@revoked plain.example ssh-ed25519 " << lib::codec::Base64Encode(revoked) << "\n"
        << "@cert-authority *.example ssh-ed25519 " << lib::codec::Base64Encode(other) << "\n";
  }
  struct Case {
    std::string host;
    int port;
    std::string type;
    std::string blob;
    bool want;
  } cases[] = {
      {"plain.example", 22, "ssh-ed25519", key, true},
      {"alias.example", 22, "ssh-ed25519", key, true},
      {"plain.example", 22, "ssh-ed25519", other, false},
      {"plain.example", 22, "ssh-rsa", key, false},
      {"plain.example", 22, "ssh-ed25519", revoked, false},
      {"ported.example", 2222, "ssh-ed25519", key, true},
      {"ported.example", 22, "ssh-ed25519", key, false},
      {"hashed.example", 22, "ssh-ed25519", key, true},
      {"unknown.example", 22, "ssh-ed25519", key, false},
      {"other.example", 22, "ssh-ed25519", other, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + ":" + std::to_string(c.port));
    EXPECT_EQ(KnownHostAccepted({dir + "/missing", file}, c.host, c.port, c.type, c.blob), c.want);
  }
}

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
