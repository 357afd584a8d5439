// The whole SRP login of the C++ client against the test cloud's independent SRP server over TLS, in every
// failure mode the cloud can be switched to.
#include <gtest/gtest.h>

#include <cstdlib>

#include "lib/http/client.h"
#include "lib/srp/srp.h"
#include "testing/cloud/peer_process.h"

namespace kv::lib::srp {
namespace {

using kv::lib::http::HttpClient;
using kv::lib::http::NewHttpClient;
using kv::testing::PeerProcess;

// Runs the client's whole login against a test cloud and uses the token it yields to list robots.
// One cloud serves the suite through this pointer, which the URL helpers dereference for its
// ports, so they work only after the suite's set-up. Tests choose the cloud's behaviour by posting
// a mode to its control port. The mode stays in force across logins, so the tear-down of each test
// sets it back to normal.
std::unique_ptr<PeerProcess> cloud;

std::string Api(const std::string& path) {
  return "https://127.0.0.1:" + std::to_string(cloud->Port()) + "/api" + path;
}
// Plain HTTP on a port of its own: the control calls must still be answered while the API is in a
// failing mode, or the next mode could not be set.
std::string Control(const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(cloud->Port("control_port")) + path;
}

// A failed assertion here leaves only this function; the calling test is marked as failed but goes
// on.
void SetMode(const std::string& mode) {
  HttpClient c = NewHttpClient();
  auto r = c.Post(Control("/mode"), nlohmann::json{{"mode", mode}}, nullptr);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
}

// The exchange as a caller runs it: challenge, client proof, server proof. Returns the token.
Result<std::string> Login(const std::string& user, const std::string& password) {
  const std::string domain = "127.0.0.1:" + std::to_string(cloud->Port());
  HttpClient c1 = NewHttpClient();
  nlohmann::json challenge;
  // A call that fails gives the error's text, a reply whose ok is false gives its code.
  // FailureModes tells them apart: "503: [0] " is the first kind, "challenge_refused" the second.
  if (auto r = c1.Post(Api("/v1/auth.challenge"), nlohmann::json{{"domain", domain}, {"username", user}},
                       &challenge);
      !r)
    return Fail(r.error().Text());
  if (!challenge.value("ok", false)) return Fail(challenge.value("code", ""));
  // The salt is a byte string, so an odd number of digits is an error; b is a number and goes
  // through the reader that allows one.
  auto salt = DecodeHex(challenge.value("salt", ""));
  if (!salt) return Fail("Failed to get a valid salt");
  auto b = DecodeHexNumber(challenge.value("b", ""));
  if (!b) return Fail("Failed to get a valid public key");

  auto group = GetParams(4096);
  Bytes a = GenKey();
  auto client = NewClient(*group, *salt, user, password, a);
  if (!client) return Fail(client.error().text);
  // B has to be in place before the proof is computed. A refused value ends the login here, before
  // the second request, with the text that the b_zero and b_n rows expect.
  if (auto r = client->SetB(*b); !r) return Fail(r.error().text);

  HttpClient c2 = NewHttpClient();
  nlohmann::json answer;
  nlohmann::json req = {{"domain", domain},
                        {"username", user},
                        {"m1", EncodeHex(*client->ComputeM1())},
                        {"a", EncodeHex(client->ComputeA())}};
  // A failed call gives a fixed text here, unlike in the challenge. The rows that expect "503: [0]
  // " therefore have to fail at the challenge already.
  if (auto r = c2.Post(Api("/v1/auth.login"), req, &answer); !r) return Fail("Failed to get a response");
  if (!answer.value("ok", false)) return Fail(answer.value("code", ""));
  auto m2 = DecodeHexNumber(answer.value("m2", ""));
  // The token is handed out only after the server's proof checks. In the bad_m2 row the cloud has
  // answered ok and the login still fails; a proof that is not valid hex gives the same error.
  if (!m2 || !client->CheckM2(*m2)) return Fail("M2 didn't check");
  return answer.value("token", "");
}

class SrpLoginTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      unsetenv(v);
    auto p = PeerProcess::Start("cloud", kv::testing::PeerDir("cloud"));
    ASSERT_TRUE(p.has_value()) << p.error().text;
    cloud = std::move(*p);
    // OpenSSL takes its default trusted certificates from the file named here, so the cloud's own
    // CA can be verified against. It is set before any client exists, and the 1 replaces a value
    // already present.
    setenv("SSL_CERT_FILE", cloud->CaFile().c_str(), 1);
  }
  static void TearDownTestSuite() { cloud.reset(); }
  void SetUp() override { ASSERT_TRUE(cloud); }
  // Runs after a failed test too, so a table abandoned halfway does not leave its mode to the next
  // test.
  void TearDown() override { SetMode("normal"); }
};

TEST_F(SrpLoginTest, LogsInAndListsRobots) {
  auto token = Login("alice@example.com", "correct horse battery");
  ASSERT_TRUE(token.has_value()) << token.error().text;
  EXPECT_EQ(token->size(), 64u);

  HttpClient c = NewHttpClient();
  c.SetBearerToken(*token);
  nlohmann::json robots;
  ASSERT_TRUE(c.Get(Api("/v1/robots.list"), &robots).has_value());
  EXPECT_EQ(robots["ok"], true);
  ASSERT_EQ(robots["robots"].size(), 2u);
  EXPECT_EQ(robots["robots"][0], (nlohmann::json{{"id", "rbt-0001"}, {"name", "Build machine"}}));

  // What went over the wire: lower-case hex, no authorisation on the login calls, and never the password.
  HttpClient ctl = NewHttpClient();
  nlohmann::json requests;
  ASSERT_TRUE(ctl.Get(Control("/requests"), &requests).has_value());
  // Without this flag the test would pass even if the cloud had recorded no login call at all.
  bool saw_login = false;
  for (const auto& r : requests) {
    std::string body = r["body"];
    // Stands before the path filter, so the bodies of the other recorded calls are searched as
    // well.
    EXPECT_EQ(body.find("correct horse"), std::string::npos);
    if (r["path"] != "/api/v1/auth.login") continue;
    saw_login = true;
    EXPECT_FALSE(r["headers"].contains("Authorization"));
    auto j = nlohmann::json::parse(body);
    for (const char* key : {"a", "m1"}) {
      std::string hex = j[key];
      EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
    }
    // A leading "00" would mean that the number was sent with padding.
    EXPECT_NE(std::string(j["a"]).substr(0, 2), "00");
  }
  EXPECT_TRUE(saw_login);
}

TEST_F(SrpLoginTest, FailureModes) {
  // A wrong password and an unknown user must give the same code, so the answer does not reveal
  // which accounts exist.
  struct Case {
    const char* mode;
    const char* user;
    const char* password;
    const char* error;  // empty: the login succeeds
  } cases[] = {
      {"normal", "alice@example.com", "correct horse batterx", "invalid_credentials"},
      {"normal", "nobody@example.com", "correct horse battery", "invalid_credentials"},
      {"normal", "bob@example.com", "bobs password", ""},
      {"wrong_password", "alice@example.com", "correct horse battery", "invalid_credentials"},
      {"challenge_not_ok", "alice@example.com", "correct horse battery", "challenge_refused"},
      {"login_not_ok", "alice@example.com", "correct horse battery", "login_refused"},
      {"bad_m2", "alice@example.com", "correct horse battery", "M2 didn't check"},
      {"b_zero", "alice@example.com", "correct horse battery", "invalid server-supplied 'B', must be 1..N-1"},
      {"b_n", "alice@example.com", "correct horse battery", "invalid server-supplied 'B', must be 1..N-1"},
      {"b_leading_zero", "alice@example.com", "correct horse battery", ""},
      {"b_upper", "alice@example.com", "correct horse battery", ""},
      {"unreachable", "alice@example.com", "correct horse battery", "503: [0] "},
      {"tls_internal_error", "alice@example.com", "correct horse battery", "503: [0] "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.user);
    SetMode(c.mode);
    auto token = Login(c.user, c.password);
    if (*c.error == '\0') {
      // The streamed message is evaluated only when the check fails, so error() is not called on a
      // result that holds a token.
      EXPECT_TRUE(token.has_value()) << token.error().text;
      continue;
    }
    ASSERT_FALSE(token.has_value());
    EXPECT_EQ(token.error().text, c.error);
  }
}

TEST_F(SrpLoginTest, RobotListRefusals) {
  auto token = Login("alice@example.com", "correct horse battery");
  ASSERT_TRUE(token.has_value()) << token.error().text;
  // Switched only after the login, which has to run in normal mode to get a token.
  SetMode("robots_not_ok");
  HttpClient c = NewHttpClient();
  c.SetBearerToken(*token);
  nlohmann::json robots;
  // A refusal inside the reply still counts as a successful call; only ok and code in the body
  // show it.
  ASSERT_TRUE(c.Get(Api("/v1/robots.list"), &robots).has_value());
  EXPECT_EQ(robots, (nlohmann::json{{"ok", false}, {"code", "robots_unavailable"}}));

  HttpClient stranger = NewHttpClient();
  stranger.SetBearerToken("not-a-token");
  // The mode is still robots_not_ok, yet a bad token is expected to fail the call itself with a
  // 401 instead of returning the refusal body above.
  auto r = stranger.Get(Api("/v1/robots.list"), &robots);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "401: [12] bad token");
}

}  // namespace
}  // namespace kv::lib::srp
