// A throw-away certificate authority made with the openssl command.
#include "websocket/testing/test_ca.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kv::websocket::testing {
namespace {

// Succeeds only when the shell reports exit status 0. The redirection is appended to the text, so
// cmd has to be a single command: with two joined by && only the last would be silenced.
bool Run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// Makes a key and a signing request, then has the authority sign it, so ca.pem and ca.key must
// already be in dir. The name serves as file stem and as CN, and goes into the shell unquoted.
bool Leaf(const std::string& dir, const std::string& name, const std::string& san) {
  // The temporary stream closes at the end of this statement, so the file is complete before
  // openssl reads it.
  std::ofstream(dir + "/" + name + ".ext") << "subjectAltName=" << san << "\nbasicConstraints=CA:FALSE\n"
                                           << "extendedKeyUsage=serverAuth\n";
  return Run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=" + name +
             " -keyout " + dir + "/" + name + ".key -out " + dir + "/" + name + ".csr") &&
         Run("openssl x509 -req -days 2 -in " + dir + "/" + name + ".csr -CA " + dir + "/ca.pem -CAkey " +
             dir + "/ca.key -CAcreateserial -extfile " + dir + "/" + name + ".ext -out " + dir + "/" + name +
             ".pem");
}

}  // namespace

TestCa MakeTestCa() {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/ws-test-ca";
  std::filesystem::create_directories(dir);
  TestCa ca{
      dir, dir + "/ca.pem", dir + "/good.pem", dir + "/good.key", dir + "/wrong.pem", dir + "/wrong.key"};
  // The authority comes first because Leaf signs with its files. Both leaves share it, so "wrong"
  // differs by its host name and not by its issuer.
  bool ok = Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                "-subj '/CN=Kelvardine Test CA' -addext basicConstraints=critical,CA:TRUE "
                "-addext keyUsage=critical,keyCertSign,cRLSign -keyout " +
                dir + "/ca.key -out " + dir + "/ca.pem") &&
            Leaf(dir, "good", "IP:127.0.0.1,DNS:localhost") && Leaf(dir, "wrong", "DNS:other.example");
  EXPECT_TRUE(ok) << "openssl could not make the test certificates in " << dir;
  // EXPECT_TRUE records the failure but lets the function go on, hence the explicit return.
  if (!ok) return {};
  return ca;
}

}  // namespace kv::websocket::testing
