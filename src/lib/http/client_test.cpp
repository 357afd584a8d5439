// HttpClient against real local servers: the scriptable plain server (HTTP and HTTPS) and the test cloud,
// both started by the test on free ports with a fresh test CA.
#include "lib/http/client.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "testing/cloud/peer_process.h"

namespace kv::lib::http {
namespace {

using kv::testing::PeerProcess;

// A small record for the template calls. The field names serve as the JSON keys.
struct Counter {
  std::int64_t Count = 0;
  std::string Name;
};
KV_JSON_RECORD(Counter, KV_FIELD(Count), KV_FIELD(Name))

std::unique_ptr<PeerProcess> plain_server;
std::unique_ptr<PeerProcess> cloud_server;
// Path of the joint PEM file that SetUp puts into SSL_CERT_FILE.
std::string ca_bundle;

// Bodies and whole URLs travel inside the query of another URL, where an unescaped "&" would end
// the parameter early.
std::string Escape(std::string_view s) { return PercentEncode(s); }

// Reads the port from the running server, so this and the helpers below work only after
// SetUpTestSuite has started both.
std::string Plain(const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(plain_server->Port()) + path;
}
std::string PlainTls(const std::string& path) {
  return "https://127.0.0.1:" + std::to_string(plain_server->Port("tls_port")) + path;
}
// The host is a parameter because the certificate has to verify for the address as well as for the
// name.
std::string Cloud(const std::string& host, const std::string& path) {
  return "https://" + host + ":" + std::to_string(cloud_server->Port()) + path;
}
// Builds a URL that makes the plain server answer with this status, body and type. Status(204, "")
// asks for /status/204 with an empty body parameter.
std::string Status(int code, std::string_view body, std::string_view type = "application/json") {
  return Plain("/status/" + std::to_string(code) + "?body=" + Escape(body) + "&type=" + Escape(type));
}

// Both servers are started once and shared by the tests of this suite, so whatever a test changes
// in a server or in the environment has to be put back before the next one relies on it.
class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Proxy variables inherited from the caller's shell could send the requests for the local
    // servers elsewhere.
    kv::testing::ClearProxyEnvironment();
    auto plain = PeerProcess::Start("plain", kv::testing::PeerDir("plain"));
    // A failed ASSERT returns from this function only and leaves the server pointers unset, which
    // is why SetUp tests them again.
    ASSERT_TRUE(plain.has_value()) << plain.error().text;
    plain_server = std::move(*plain);
    auto cloud = PeerProcess::Start("cloud", kv::testing::PeerDir("cloud"));
    ASSERT_TRUE(cloud.has_value()) << cloud.error().text;
    cloud_server = std::move(*cloud);
    // One trust file for both servers' test CAs.
    ca_bundle = kv::testing::PeerDir("ca-bundle.pem");
    std::ofstream out(ca_bundle);
    // PEM files can simply be joined. The stream is flushed and closed when the function returns,
    // before a client reads the file.
    for (const auto* p : {plain_server.get(), cloud_server.get()}) out << std::ifstream(p->CaFile()).rdbuf();
  }
  static void TearDownTestSuite() {
    plain_server.reset();
    cloud_server.reset();
  }
  void SetUp() override {
    ASSERT_TRUE(plain_server && cloud_server);
    // Set again for each test because some tests unset it to show that verification fails without
    // the test CAs.
    setenv("SSL_CERT_FILE", ca_bundle.c_str(), 1);
  }
};

// The last two columns work together. An empty error with status 0 means success; an empty error
// with status -1 means a failure whose wording belongs to the JSON parser and is not compared. A
// status above 0 demands an HttpError, and 0 with a text demands a decoding failure.
TEST_F(HttpClientTest, FailuresAndStatuses) {
  struct Case {
    const char* name;
    std::string method;
    std::string url;
    bool with_out;
    std::string error;  // empty: success
    int status;         // 0: not an HttpError
  } cases[] = {
      {"unreachable port", "GET", "http://127.0.0.1:1/x", true, "503: [0] ", 503},
      {"URL that does not parse", "GET", "http://exa mple.com:99999/", true, "503: [0] ", 503},
      {"scheme other than http(s)", "GET", "ftp://127.0.0.1/x", true, "503: [0] ", 503},
      {"401 with an error body", "GET",
       Status(401, R"({"error_type":"auth","error_code":12,"error_description":"bad token"})"), true,
       "401: [12] bad token", 401},
      {"404 with HTML", "GET", Status(404, "<html><body>Not here</body></html>", "text/html"), true,
       "404: [0] ", 404},
      {"201 is a failure too", "POST", Status(201, R"({"error_code":3,"error_description":"made"})"), true,
       "201: [3] made", 201},
      {"204", "DELETE", Status(204, ""), false, "204: [0] ", 204},
      {"200 empty body with out", "GET", Status(200, ""), true, "EOF", 0},
      {"200 empty body without out", "GET", Status(200, ""), false, "", 0},
      {"200 not JSON with out", "GET", Status(200, "hello", "text/plain"), true, "", -1},
      {"200 JSON", "GET", Status(200, R"({"ok":true} {"second":1})"), true, "", 0},
      {"https to a plain port", "GET", "https://127.0.0.1:" + std::to_string(plain_server->Port()) + "/echo",
       true, "503: [0] ", 503},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpClient client = NewHttpClient();
    nlohmann::json out;
    auto r = client.Do(c.url, c.method, Body{}, c.with_out ? &out : nullptr);
    // Both conditions are needed, because the "200 not JSON" row also has an empty error text.
    if (c.error.empty() && c.status == 0) {
      ASSERT_TRUE(r.has_value()) << r.error().Text();
      // The answer holds a second value after the first; only {"ok":true} may arrive.
      if (c.with_out) {
        EXPECT_EQ(out, (nlohmann::json{{"ok", true}}));
      }
      continue;
    }
    ASSERT_FALSE(r.has_value());
    if (!c.error.empty()) {
      EXPECT_EQ(r.error().Text(), c.error);
    }
    if (c.status > 0) {
      ASSERT_NE(r.error().Http(), nullptr);
      EXPECT_EQ(r.error().Http()->Status, c.status);
    } else {
      EXPECT_EQ(r.error().Http(), nullptr);  // the decoder's error, not an HttpError
    }
  }
}

// Sends a request whose answer describes the request as the server received it. It uses EXPECT
// since a fatal assertion needs a void function, so after a failure the caller goes on with a null
// value.
nlohmann::json Echo(HttpClient& client, const std::string& method, const std::string& url, const Body& in) {
  nlohmann::json out;
  auto r = client.Do(url, method, in, &out);
  EXPECT_TRUE(r.has_value()) << r.error().Text();
  return out;
}

std::string Header(const nlohmann::json& echo, const std::string& name) {
  const auto& h = echo["headers"];
  return h.contains(name) ? h[name].get<std::string>() : std::string("<none>");
}

TEST_F(HttpClientTest, RequestBodies) {
  HttpClient client = NewHttpClient();
  nlohmann::json in = {{"domain", "a<b>&c"}, {"n", 1}};
  auto json = Echo(client, "POST", Plain("/echo"), in);
  // The declared length has to be that of the escaped text: each "<", ">" or "&" counts as six
  // bytes.
  const std::string text = R"({"domain":"a\u003cb\u003e\u0026c","n":1})";
  EXPECT_EQ(json["method"], "POST");
  EXPECT_EQ(json["body"], text);
  EXPECT_EQ(Header(json, "Content-Type"), "application/json");
  EXPECT_EQ(Header(json, "Content-Length"), std::to_string(text.size()));
  EXPECT_EQ(Header(json, "Transfer-Encoding"), "<none>");

  // The angle brackets arrive unescaped because a stream skips the JSON encoder. Its length is not
  // declared, so chunked encoding marks the end.
  auto stream = Echo(client, "PUT", Plain("/echo"), Body::Stream{"raw <bytes> as they are"});
  EXPECT_EQ(stream["method"], "PUT");
  EXPECT_EQ(stream["body"], "raw <bytes> as they are");
  EXPECT_EQ(Header(stream, "Content-Type"), "plain/text");
  EXPECT_EQ(Header(stream, "Content-Length"), "<none>");
  EXPECT_EQ(Header(stream, "Transfer-Encoding"), "chunked");

  auto get = Echo(client, "GET", Plain("/echo"), Body{});
  EXPECT_EQ(get["method"], "GET");
  EXPECT_EQ(get["body"], "");
  EXPECT_EQ(Header(get, "Content-Type"), "<none>");

  // Without a body PATCH still declares length 0, and no content type is sent.
  auto patch = Echo(client, "PATCH", Plain("/echo"), Body{});
  EXPECT_EQ(patch["method"], "PATCH");
  EXPECT_EQ(Header(patch, "Content-Length"), "0");
  EXPECT_EQ(Header(patch, "Content-Type"), "<none>");

  EXPECT_TRUE(client.Delete(Plain("/echo")).has_value());
}

TEST_F(HttpClientTest, Records) {
  HttpClient client = NewHttpClient();
  Counter got;
  // "count" and "NAME" fill Count and Name because keys fall back to matching without regard to
  // case; "extra" has no field and is dropped.
  auto ok = client.Get(Status(200, R"({"count":5,"NAME":"x","extra":[1]})"), &got);
  ASSERT_TRUE(ok.has_value()) << ok.error().Text();
  EXPECT_EQ(got.Count, 5);
  EXPECT_EQ(got.Name, "x");

  // The answer is valid JSON of the wrong type, so the failure comes from the record decoder and
  // names the field.
  Counter bad;
  auto mismatch = client.Get(Status(200, R"({"Count":"five"})"), &bad);
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().Http(), nullptr);
  EXPECT_NE(mismatch.error().Text().find("Count"), std::string::npos) << mismatch.error().Text();

  // One record serves both calls, since each fails before decoding into it begins.
  Counter empty;
  EXPECT_EQ(client.Get(Status(200, ""), &empty).error().Text(), "EOF");
  EXPECT_EQ(client.Get(Status(404, "nope"), &empty).error().Text(), "404: [0] ");

  auto echo = Echo(client, "POST", Plain("/echo"), Body::Record(Counter{3, "a<b"}));
  EXPECT_EQ(echo["body"], R"({"Count":3,"Name":"a\u003cb"})");

  auto nan = client.Post(Plain("/echo"), nlohmann::json(std::nan("")), nullptr);
  ASSERT_FALSE(nan.has_value());
  EXPECT_EQ(nan.error().Text(), "503: [0] ");  // an encoding failure sends nothing
}

// Basic credentials win as soon as either part is set. With only a password the encoded pair is
// ":pw", which gives "OnB3".
TEST_F(HttpClientTest, Authorization) {
  struct Case {
    const char* name;
    std::string token, user, password;
    std::string want;
  } cases[] = {
      {"none", "", "", "", "<none>"},
      {"bearer", "tok-123", "", "", "Bearer tok-123"},
      {"basic", "", "aladdin", "open sesame", "Basic YWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
      {"basic with only a password", "", "", "pw", "Basic OnB3"},
      {"both: basic wins", "tok-123", "aladdin", "open sesame", "Basic YWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpClient client = NewHttpClient();
    // Both setters run for every row; empty values leave the header out, as the first row shows.
    client.SetBearerToken(c.token);
    client.SetBasicAuth(c.user, c.password);
    EXPECT_EQ(Header(Echo(client, "GET", Plain("/echo"), Body{}), "Authorization"), c.want);
  }
  HttpClient injected = NewHttpClient();
  // The token is refused before anything is sent, and the error is the same 503 as for a request
  // without an answer.
  injected.SetBearerToken("tok\r\nX-Injected: 1");
  auto r = injected.Get(Plain("/echo"), nullptr);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "503: [0] ");
}

TEST_F(HttpClientTest, RedirectsKeepCredentialsOnTheFirstOriginOnly) {
  const std::string port = std::to_string(plain_server->Port());
  struct Case {
    const char* name;
    std::string method;
    std::string url;
    std::string want_method;
    bool want_auth;
    bool want_body;
  } cases[] = {
      {"same origin, 302 turns POST into GET", "POST", Plain("/redirect?to=" + Escape("/echo")), "GET", true,
       false},
      {"same origin, 307 keeps POST and body", "POST", Plain("/redirect?code=307&to=" + Escape("/echo")),
       "POST", true, true},
      {"303", "PUT", Plain("/redirect?code=303&to=" + Escape(Plain("/echo"))), "GET", true, false},
      {"another host", "GET", Plain("/redirect?to=" + Escape("http://localhost:" + port + "/echo")), "GET",
       false, false},
      {"another host, 308", "POST",
       Plain("/redirect?code=308&to=" + Escape("http://localhost:" + port + "/echo")), "POST", false, true},
      {"https down to plain http", "GET", PlainTls("/redirect?to=" + Escape(Plain("/echo"))), "GET", false,
       false},
      {"ten redirects", "GET", Plain("/loop/10"), "GET", true, false},
  };
  // Each row runs with both kinds of credentials, as both travel in the Authorization header and
  // must be dropped alike.
  for (bool basic : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (basic ? " (basic)" : " (bearer)"));
      HttpClient client = NewHttpClient();
      if (basic)
        client.SetBasicAuth("user", "secret");
      else
        client.SetBearerToken("tok");
      nlohmann::json in = {{"k", "v"}};
      // Both branches have to be of type Body for the conditional to compile, hence the explicit
      // conversion.
      auto echo = Echo(client, c.method, c.url, c.method == "GET" ? Body{} : Body(in));
      EXPECT_EQ(echo["method"], c.want_method);
      // Only the presence of the header matters here; its value is covered by the Authorization
      // test.
      EXPECT_EQ(Header(echo, "Authorization") != "<none>", c.want_auth);
      EXPECT_EQ(echo["body"] != "", c.want_body);
    }
  }
  // The row with ten redirects above succeeds; one more goes over the client's limit and ends as a
  // request without an answer.
  HttpClient client = NewHttpClient();
  auto r = client.Get(Plain("/loop/11"), nullptr);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "503: [0] ");
}

TEST_F(HttpClientTest, HonoursTheProxyEnvironment) {
  for (const char* var : {"http_proxy", "HTTP_PROXY"}) {
    SCOPED_TRACE(var);
    // Plain("") is the server's bare address, used here as the proxy URL.
    setenv(var, Plain("").c_str(), 1);
    HttpClient client = NewHttpClient();
    // The name does not resolve; only the proxy (the plain server, which answers itself) can serve it.
    auto echo = Echo(client, "GET", "http://kv-proxied.invalid/echo?q=1", Body{});
    // Removed before the checks, so that the second round tests the other spelling alone and later
    // tests connect directly.
    unsetenv(var);
    EXPECT_EQ(echo["host"], "kv-proxied.invalid");
    // A proxy receives the whole URL as the request target and not just the path, which proves
    // that the request went through it.
    EXPECT_EQ(echo["target"], "http://kv-proxied.invalid/echo?q=1");
  }
}

// The control port speaks plain HTTP and so stays usable while the TLS port answers with alerts.
// The mode lasts beyond the call, and a failed ASSERT leaves only this helper, not the calling
// test.
void SetCloudMode(const std::string& mode) {
  HttpClient c = NewHttpClient();
  std::string url = "http://127.0.0.1:" + std::to_string(cloud_server->Port("control_port")) + "/mode";
  ASSERT_TRUE(c.Post(url, nlohmann::json{{"mode", mode}}, nullptr).has_value());
}

TEST_F(HttpClientTest, ProbeTellsTheTlsInternalErrorAlertApart) {
  EXPECT_EQ(Probe(Cloud("127.0.0.1", "/api/version")), ProbeOutcome::kAnswered);
  EXPECT_EQ(Probe(Status(500, "")), ProbeOutcome::kAnswered);  // any status is an answer
  EXPECT_EQ(Probe("https://127.0.0.1:1/api/version"), ProbeOutcome::kFailed);
  // The TLS handshake meets a server that speaks plain HTTP and sends no alert, so this must not
  // be taken for the internal error.
  EXPECT_EQ(Probe("https://127.0.0.1:" + std::to_string(plain_server->Port()) + "/api/version"),
            ProbeOutcome::kFailed);  // plain HTTP on the port: no alert
  SetCloudMode("tls_internal_error");
  EXPECT_EQ(Probe(Cloud("127.0.0.1", "/api/version")), ProbeOutcome::kTlsInternalError);
  // Put back for the next check and for later tests, which share the server.
  SetCloudMode("normal");
  // With the server in normal mode again, the missing trust file is the only reason left for the
  // last probe to fail.
  unsetenv("SSL_CERT_FILE");
  EXPECT_EQ(Probe(Cloud("127.0.0.1", "/api/version")), ProbeOutcome::kFailed);  // does not verify
}

TEST_F(HttpClientTest, TlsAgainstTheTestCloud) {
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    HttpClient client = NewHttpClient();
    nlohmann::json out;
    auto r = client.Get(Cloud(host, "/api/version"), &out);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_TRUE(out.contains("version"));
  }
  HttpClient client = NewHttpClient();
  // The cloud's own error body passes through the same decoding as the plain server's: status 401,
  // code 12 and the description.
  auto no_token = client.Get(Cloud("127.0.0.1", "/api/v1/robots.list"), nullptr);
  ASSERT_FALSE(no_token.has_value());
  EXPECT_EQ(no_token.error().Text(), "401: [12] bad token");

  // Without the test CA the server's certificate does not verify.
  unsetenv("SSL_CERT_FILE");
  // A new client has its own session, so the request cannot reuse a connection that was verified
  // while the CA was still set.
  HttpClient untrusting = NewHttpClient();
  auto r = untrusting.Get(Cloud("127.0.0.1", "/api/version"), nullptr);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "503: [0] ");
}

}  // namespace
}  // namespace kv::lib::http
