// Endpoint choice from the workspace name, the loopback rule for falling back to plain HTTP, and the TLS
// probe against the test cloud over TLS, a closed port and the cloud's "internal error" alert.
#include "session/workspace.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "lib/http/client.h"
#include "testing/cloud/peer_process.h"

namespace kv::session {
namespace {

using kv::testing::PeerProcess;

// Tests the endpoint choice at three levels: SetWorkspaceURL with a scripted check, the loopback
// decision on plain texts, and the real probe against a test cloud. The first two need no server.
// ProbeTest starts one cloud for its whole suite and switches how it answers through a control
// port. Endpoints and token are shared by the process, so the tests that change them put the
// defaults back.
TEST(WorkspaceTest, EndpointTable) {
  struct Case {
    const char* workspace;
    bool probed;
    bool tls;  // what the probe answers
    const char* api;
    const char* proxy;
  } cases[] = {
      {"acme.kelvardine.com", false, false, "https://api.kelvardine.com", "wss://proxy.kelvardine.com"},
      {"x.kelvardine.io", false, false, "https://api.kelvardine.io", "wss://proxy.kelvardine.io"},
      {".kelvardine.", false, false, "https://api.kelvardine.", "wss://proxy.kelvardine."},
      {"acme.Kelvardine.com", true, true, "https://acme.Kelvardine.com/api",
       "wss://acme.Kelvardine.com/proxy"},
      {"acme.KELVARDINE.com", true, false, "http://acme.KELVARDINE.com/api",
       "ws://acme.KELVARDINE.com/proxy"},
      {"a.b.kelvardine.com", true, true, "https://a.b.kelvardine.com/api", "wss://a.b.kelvardine.com/proxy"},
      {"acme.kelvardine.com.", true, true, "https://acme.kelvardine.com./api",
       "wss://acme.kelvardine.com./proxy"},
      {"kelvardine.com", true, false, "http://kelvardine.com/api", "ws://kelvardine.com/proxy"},
      {"kelvardine", true, true, "https://kelvardine/api", "wss://kelvardine/proxy"},
      {"127.0.0.1:8443", true, true, "https://127.0.0.1:8443/api", "wss://127.0.0.1:8443/proxy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.workspace);
    ResetWorkspaceForTesting();
    std::vector<std::string> asked;
    // Stands in for the probe and records each name it is asked about. The comparison below then
    // proves that a hosted name causes no question, and that another name is asked about once,
    // with its text unchanged.
    SetWorkspaceURL(c.workspace, [&](const std::string& ws) {
      asked.push_back(ws);
      return c.tls;
    });
    EXPECT_EQ(asked, c.probed ? std::vector<std::string>{c.workspace} : std::vector<std::string>{});
    EXPECT_EQ(ApiURL(), c.api);
    EXPECT_EQ(ProxyURL(), c.proxy);
  }
  // The last case left its own addresses in place, so this reset is what the two default checks
  // below examine.
  ResetWorkspaceForTesting();
  EXPECT_EQ(ApiURL(), kDefaultApiURL);
  EXPECT_EQ(ProxyURL(), kDefaultProxyURL);
}

// Pairs each name with the expected loopback answer and derives both outcomes of UseTls from it,
// so a new row covers the parser and the decision together.
TEST(WorkspaceTest, PlainFallbackOnlyForLoopbackHosts) {
  struct Case {
    const char* workspace;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true},
      {"127.0.0.1:8080", true},
      {"127.255.3.4:1", true},
      {"127.0.0.1:65535/sub/path", true},
      {"localhost", true},
      {"LocalHost:9000", true},
      {"[::1]", true},
      {"[::1]:8443", true},
      {"127.0.0.1?x", true},
      // Hosts elsewhere, or texts that a URL parser might read as another host.
      {"example.com", false},
      {"acme.kelvardine.com", false},
      {"10.0.0.1", false},
      {"128.0.0.1", false},
      {"192.168.1.1:80", false},
      {"127.0.0.1.example.com", false},
      {"localhost.example.com", false},
      {"localhost.", false},
      {"mylocalhost", false},
      {"127.0.0.1@example.com", false},
      {"user@127.0.0.1", false},
      {"127.0.0.1:80@example.com", false},
      {"127.1", false},
      {"127.0.0.01", false},
      {"127.0.0.256", false},
      {"127.0.0.1:", false},
      {"127.0.0.1:0", false},
      {"127.0.0.1:65536", false},
      {"127.0.0.1:80:81", false},
      {"127.0.0.1:http", false},
      {"[::2]", false},
      {"[::1", false},
      {"[::1]x", false},
      {"::1", false},
      {"127.0.0.1%2e", false},
      {"127.0.0.1\\@example.com", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.workspace);
    EXPECT_EQ(IsLoopbackWorkspace(c.workspace), c.loopback);
    // Without the alert TLS is kept for a loopback host too; with it, the next check expects the
    // opposite of the loopback answer.
    EXPECT_TRUE(UseTls(false, c.workspace));
    EXPECT_EQ(UseTls(true, c.workspace), !c.loopback);
  }
}

TEST(WorkspaceTest, TokenIsKept) {
  ResetWorkspaceForTesting();
  EXPECT_EQ(Token(), "");
  SetToken("abc");
  EXPECT_EQ(Token(), "abc");
  ResetWorkspaceForTesting();
  EXPECT_EQ(Token(), "");
}

// One cloud process serves all tests of the suite, so a mode set by one test stays in force until
// it is changed; SetUp and TearDown both go back to "normal".
class ProbeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    kv::testing::ClearProxyEnvironment();
    auto started = PeerProcess::Start("cloud", kv::testing::PeerDir("cloud"));
    ASSERT_TRUE(started.has_value()) << started.error().text;
    cloud = std::move(*started);
  }
  static void TearDownTestSuite() { cloud.reset(); }
  void SetUp() override {
    ASSERT_TRUE(cloud);
    // Set again before each test, because one of them points the variable at /dev/null to lose the
    // test CA.
    setenv("SSL_CERT_FILE", cloud->CaFile().c_str(), 1);
    SetMode("normal");
  }
  void TearDown() override {
    SetMode("normal");
    ResetWorkspaceForTesting();
  }

  // The control port speaks plain HTTP, so the mode can be changed back even while the TLS port
  // answers with an alert. A failed ASSERT here ends this helper only, not the test that called
  // it.
  static void SetMode(const std::string& mode) {
    auto c = lib::http::NewHttpClient();
    auto url = "http://127.0.0.1:" + std::to_string(cloud->Port("control_port")) + "/mode";
    auto r = c.Post(url, nlohmann::json{{"mode", mode}}, nullptr);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
  }
  static std::string At(const std::string& host) { return host + ":" + std::to_string(cloud->Port()); }

  static inline std::unique_ptr<PeerProcess> cloud;
};

// No check is passed, so SetWorkspaceURL goes through checkSSL and a real handshake.
TEST_F(ProbeTest, AnsweringCloudIsReachedOverTls) {
  SetWorkspaceURL(At("127.0.0.1"));
  EXPECT_EQ(ApiURL(), "https://" + At("127.0.0.1") + "/api");
  EXPECT_EQ(ProxyURL(), "wss://" + At("127.0.0.1") + "/proxy");
  EXPECT_TRUE(checkSSL(At("localhost")));
}

TEST_F(ProbeTest, FailuresOtherThanTheAlertKeepTls) {
  // A closed port.
  EXPECT_TRUE(checkSSL("127.0.0.1:1"));
  // A certificate that does not verify: the test CA no longer trusted.
  setenv("SSL_CERT_FILE", "/dev/null", 1);
  // The host is loopback, so UseTls would allow plain HTTP here; TLS is kept because a failed
  // verification is not the alert.
  EXPECT_TRUE(checkSSL(At("127.0.0.1")));
}

TEST_F(ProbeTest, InternalErrorAlertFallsBackToPlainOnlyOnLoopback) {
  SetMode("tls_internal_error");
  SetWorkspaceURL(At("127.0.0.1"));
  EXPECT_EQ(ApiURL(), "http://" + At("127.0.0.1") + "/api");
  EXPECT_EQ(ProxyURL(), "ws://" + At("127.0.0.1") + "/proxy");
  EXPECT_FALSE(checkSSL(At("localhost")));
  // The same server under a name the loopback rule does not take as this machine (the short form of
  // 127.0.0.1, which the HTTP client resolves to the same address): the alert is a failed connection.
  ASSERT_EQ(lib::http::Probe("https://" + At("127.1") + "/api/version"),
            lib::http::ProbeOutcome::kTlsInternalError);
  // The probe above saw the alert, so the host rule decides: "127.1" splits into two pieces where
  // IsLoopbackQuad wants four.
  EXPECT_TRUE(checkSSL(At("127.1")));
}

}  // namespace
}  // namespace kv::session
