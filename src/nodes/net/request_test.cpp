// The request node against a real HTTP server on loopback.
#include "nodes/net/request.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "json/path.h"
#include "lib/http/testing/stall_server.h"
#include "runtime/runstate.h"
#include "runtime/testing/child.h"
#include "runtime/testing/run_node.h"

namespace kv::nodes::net {
namespace {

using runtime::testing::OutputJson;
using runtime::testing::Ref;
using runtime::testing::RunNode;

// Exercises the HTTP request node end to end: a test builds a configuration as JSON, RunNode runs
// the node with it and a message, and the checks read the outcome. The fixture starts one Python
// peer process for the whole suite, and its tests reach it through the shared base_ address. The
// peer's echo answers let a test see what went over the wire, while its other paths give chosen
// statuses, redirects, encodings and bodies. Stopping a flow is tested apart from the fixture,
// against a server started inside the test.
class HttpRequestTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    peer_ = new runtime::testing::ChildProcess;
    // KV_SOURCE_DIR must hold the source root before the suite runs, because the script's path is
    // built from it.
    std::string script = std::string(std::getenv("KV_SOURCE_DIR")) + "/src/nodes/net/testdata/http_peer.py";
    ASSERT_TRUE(peer_->Start({"/usr/bin/python3", script}, {}));
    ASSERT_TRUE(peer_->WaitForLine("listening"));
    for (const auto& l : peer_->Lines()) {
      if (l.starts_with("listening ")) base_ = "http://127.0.0.1:" + l.substr(10);
    }
  }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }

  // Builds a valid configuration that the tests then change key by key. The path is appended
  // straight to base_, so it must start with a slash. The answer's body, headers and cookies land
  // in the message under "res", "hdrs" and "cks", the names the checks read.
  static nlohmann::json Config(const std::string& method, const std::string& path) {
    return {{"OptUrl", Ref(base_ + path)},          {"OptMethod", method},
            {"OptAuthentication", "none"},          {"OutBody", Ref("res", "Message")},
            {"OutHeaders", Ref("hdrs", "Message")}, {"OutCookies", Ref("cks", "Message")}};
  }

  // Owned by the suite: created in SetUpTestSuite, deleted in TearDownTestSuite, and static
  // because those two run without a fixture object.
  static runtime::testing::ChildProcess* peer_;
  static std::string base_;
};
runtime::testing::ChildProcess* HttpRequestTest::peer_ = nullptr;
std::string HttpRequestTest::base_;

TEST_F(HttpRequestTest, SendsBodyHeadersAndCookiesAndReadsTheResponse) {
  auto cfg = Config("post", "/echo");
  // "X-Both" appears here and, in lower case with another value, in the message's own list, so the
  // test covers both precedence and matching of names regardless of case.
  cfg["InCustomHeaders"] = {{{"Name", "x-fixed"}, {"Value", "node"}},
                            {{"Name", "X-Both"}, {"Value", "node"}}};
  cfg["InCustomCookies"] = {{{"Name", "n1"}, {"Value", "v1"}}};
  // A third source of headers: an object in the message, whose keys are the header names.
  cfg["InHeaders"] = Ref("hset", "Message");
  auto out = RunNode<HttpRequestNode, HttpRequestConfig>(
      cfg, R"({"id":"m","body":{"q":"<x>"},"hset":{"x-from-object":"o"},
               "headers":[{"name":"x-both","value":"message"}],"cookies":[{"name":"c2","value":"v2"}]})");
  ASSERT_TRUE(out.has_value()) << out.error().Message;
  auto msg = OutputJson(*out);
  const auto& seen = msg["res"];
  EXPECT_EQ(seen["method"], "POST");
  EXPECT_EQ(seen["body"], R"({"q":"\u003cx\u003e"})");
  EXPECT_EQ(seen["headers"]["x-fixed"], "node");
  EXPECT_EQ(seen["headers"]["x-both"], "message");  // the message's list wins over the node's headers
  EXPECT_EQ(seen["headers"]["x-from-object"], "o");
  // The configured cookie comes first and the message's cookie after it, joined into one header.
  EXPECT_EQ(seen["headers"]["cookie"], "n1=v1; c2=v2");
  // The node adds no content type of its own, even though the body is JSON.
  EXPECT_FALSE(seen["headers"].contains("content-type"));

  // Found by name, so the test does not depend on header order. If the header is absent, twice
  // stays null and the comparison below fails. A header sent twice must give an array of both
  // values.
  nlohmann::json twice;
  for (const auto& h : msg["hdrs"]) {
    if (h["Name"] == "X-Twice") twice = h["Value"];
  }
  EXPECT_EQ(twice, nlohmann::json::parse(R"(["one","two"])"));
  EXPECT_EQ(msg["cks"], nlohmann::json::parse(R"([{"Name":"a","Value":"1"},{"Name":"b","Value":"two"}])"));
}

// The same 404 answer is treated differently by method: a GET succeeds and delivers the error
// body, while a POST fails with the status line as its message.
TEST_F(HttpRequestTest, MethodsAndStatuses) {
  auto get = RunNode<HttpRequestNode, HttpRequestConfig>(Config("get", "/missing"), "{}");
  ASSERT_TRUE(get.has_value()) << get.error().Message;
  EXPECT_EQ(OutputJson(*get)["res"], nlohmann::json::parse(R"({"error":"nope"})"));
  auto post = RunNode<HttpRequestNode, HttpRequestConfig>(Config("post", "/missing"), "{}");
  ASSERT_FALSE(post.has_value());
  EXPECT_EQ(post.error().Code, "Core.Net.HttpRequest.Err");
  EXPECT_EQ(post.error().Message, "404 Not Found");

  // The message has no "body" here, and the request then carries the JSON text null rather than an
  // empty body.
  auto null_body = RunNode<HttpRequestNode, HttpRequestConfig>(Config("put", "/echo"), "{}");
  ASSERT_TRUE(null_body.has_value());
  EXPECT_EQ(OutputJson(*null_body)["res"]["body"], "null");
  EXPECT_EQ(OutputJson(*null_body)["res"]["method"], "PUT");
  // A string body is sent as JSON, so t arrives with its quotes for patch; delete sends no body
  // even though the message holds one.
  for (std::string m : {"patch", "delete"}) {
    auto r = RunNode<HttpRequestNode, HttpRequestConfig>(Config(m, "/echo"), R"({"body":"t"})");
    ASSERT_TRUE(r.has_value()) << m;
    EXPECT_EQ(OutputJson(*r)["res"]["body"], m == "patch" ? "\"t\"" : "");
  }
  // Even a GET fails when the answer is not JSON. The exact messages are checked in
  // EmbedsTheAnswerAsTheServerSentIt.
  for (std::string path : {"/html", "/empty"}) {
    auto r = RunNode<HttpRequestNode, HttpRequestConfig>(Config("get", path), "{}");
    ASSERT_FALSE(r.has_value()) << path;
    EXPECT_EQ(r.error().Code, "Core.Net.HttpRequest.Err");
  }
}

// Checks that stopping the runtime breaks off a request that is still waiting, in both modes of
// the stalling server, and that the node reports it as an ordinary request failure.
TEST(HttpRequestStopTest, AFlowStopEndsTheRequestAtOnce) {
  using lib::http::testing::StallServer;
  for (auto mode : {StallServer::Mode::kSilent, StallServer::Mode::kTrickle}) {
    SCOPED_TRACE(static_cast<int>(mode));
    StallServer server(mode);
    std::string url = server.Url() + "/slow";
    nlohmann::json cfg = {{"OptUrl", Ref(url)},
                          {"OptMethod", "get"},
                          {"OptAuthentication", "none"},
                          {"OutBody", Ref("res", "Message")}};
    // Needed on each pass, because the pass before ended with runtime::Stop.
    runtime::Start();
    // The call inside decltype is not evaluated; it only supplies the result type, so that the
    // lambda below can store its result in a variable that outlives it.
    decltype(RunNode<HttpRequestNode, HttpRequestConfig>(cfg, "{}")) out;
    auto took = lib::http::testing::TimeFromStopToReturn(
        server, [] { runtime::Stop(); },
        [&] { out = RunNode<HttpRequestNode, HttpRequestConfig>(cfg, "{}"); });
    EXPECT_LT(took, std::chrono::seconds(1));
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().Code, "Core.Net.HttpRequest.Err");
    // The method is shown in upper case although the configuration says "get".
    EXPECT_EQ(out.error().Message, "GET " + url + ": request cancelled");
  }
}

// Each case spoils one part of a configuration that would otherwise work, and expects the exact
// code and message for it.
TEST_F(HttpRequestTest, OptionFailures) {
  struct Case {
    std::string_view name;
    nlohmann::json patch;
    std::string code, message;
  } cases[] = {
      {"empty url", {{"OptUrl", Ref("")}}, "Core.Net.HttpRequest.ErrNoUrl", "URL can not be empty"},
      {"no authentication",
       {{"OptAuthentication", "_"}},
       "Core.Net.HttpRequest.ErrAuthenticationType",
       "Authentication type is not selected"},
      {"basic without vault",
       {{"OptAuthentication", "basic-authentication"}},
       "Core.Net.HttpRequest.ErrCredentials",
       "Vault has to be selected"},
      {"basic without item",
       {{"OptAuthentication", "basic-authentication"},
        {"OptCredentials", {{"vaultId", "v"}, {"itemId", "_"}}}},
       "Core.Net.HttpRequest.ErrCredentials",
       "Vault item has to be selected"},
      {"basic with an unknown item",
       {{"OptAuthentication", "basic-authentication"},
        {"OptCredentials", {{"vaultId", "v"}, {"itemId", "i"}}}},
       "Core.Net.HttpRequest.ErrAuthenticationType",
       "Credentials parse error"},
      {"upper-case method",
       {{"OptMethod", "GET"}},
       "Core.Net.HttpRequest.OnMessage",
       "The http method is not selected. You should select a http method"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cfg = Config("get", "/echo");
    // update replaces the named top-level keys and keeps the others, so the failure can come only
    // from the patched option.
    cfg.update(c.patch);
    auto r = RunNode<HttpRequestNode, HttpRequestConfig>(cfg, "{}");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Code, c.code);
    EXPECT_EQ(r.error().Message, c.message);
  }
  // A connection that cannot be made falls under the general request code. The text is left
  // unchecked here.
  auto refused = RunNode<HttpRequestNode, HttpRequestConfig>(
      {{"OptUrl", Ref("http://127.0.0.1:1/")}, {"OptMethod", "get"}, {"OptAuthentication", "none"}}, "{}");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Code, "Core.Net.HttpRequest.Err");
}

TEST_F(HttpRequestTest, OnlyHttpAndHttpsAreFetchedFirstAndAfterRedirects) {
  struct Case {
    std::string url, scheme;
  } cases[] = {
      {"file:///etc/passwd", "file"},
      {"FILE:///etc/passwd", "file"},
      {"ftp://127.0.0.1/x", "ftp"},
      {"gopher://127.0.0.1/x", "gopher"},
      {"dict://127.0.0.1/x", "dict"},
      {"smb://127.0.0.1/x", "smb"},
      {"127.0.0.1/x", ""},
      {base_ + "/redirect?to=file:///etc/passwd", "file"},
      {base_ + "/redirect?to=FILE:///etc/passwd&code=307", "file"},
      {base_ + "/redirect?to=gopher://127.0.0.1/x&code=301", "gopher"},
      {base_ + "/redirect?to=" + "%2Fredirect%3Fto%3Ddict%3A%2F%2F127.0.0.1%2Fx", "dict"},  // second hop
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto cfg = Config("get", "/echo");
    cfg["OptUrl"] = Ref(c.url);
    auto r = RunNode<HttpRequestNode, HttpRequestConfig>(cfg, "{}");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Code, "Core.Net.HttpRequest.Err");
    // The message names the URL first asked for, even when the refused scheme came from a
    // redirect.
    EXPECT_EQ(r.error().Message, "GET " + c.url + ": unsupported protocol scheme \"" + c.scheme + "\"");
  }
  // Redirects within http are followed; a POST after a 303 becomes a GET without body.
  auto cfg = Config("post", "/redirect?to=%2Fecho&code=303");
  auto r = RunNode<HttpRequestNode, HttpRequestConfig>(cfg, R"({"body":"x"})");
  ASSERT_TRUE(r.has_value()) << r.error().Message;
  EXPECT_EQ(OutputJson(*r)["res"]["method"], "GET");
  // The path comes from the peer's echo, which shows that the redirect was followed to its target.
  EXPECT_EQ(OutputJson(*r)["res"]["path"], "/echo");
}

TEST_F(HttpRequestTest, AsksForAndDecodesCompressedAnswers) {
  for (std::string enc : {"gzip", "deflate"}) {
    SCOPED_TRACE(enc);
    auto r = RunNode<HttpRequestNode, HttpRequestConfig>(Config("get", "/" + enc), "{}");
    ASSERT_TRUE(r.has_value()) << r.error().Message;
    auto msg = OutputJson(*r);
    EXPECT_EQ(msg["res"]["encoded"], enc);
    EXPECT_EQ(msg["res"]["accept"], "gzip, deflate");
    // Both headers describe the compressed bytes, so they must not be passed on with the decoded
    // body.
    for (const auto& h : msg["hdrs"]) {
      EXPECT_NE(h["Name"], "Content-Encoding");  // the body is no longer encoded
      EXPECT_NE(h["Name"], "Content-Length");
    }
  }
}

TEST_F(HttpRequestTest, EmbedsTheAnswerAsTheServerSentIt) {
  auto r = RunNode<HttpRequestNode, HttpRequestConfig>(Config("get", "/raw"), R"({"id":"m"})");
  ASSERT_TRUE(r.has_value()) << r.error().Message;
  // Read as raw text, because parsing into nlohmann::json would turn the long integer into a
  // rounded double and reject 1e400 as out of range.
  const auto& text = std::get<std::string>(r->value);
  auto res = json::Get(text, "res");
  ASSERT_TRUE(res.has_value()) << text;
  EXPECT_EQ(res->raw, R"({"big":123456789012345678901234567890,"huge":1e400,"s":"\u003ca\u0026b\u003e"})");
  EXPECT_EQ(json::Get(text, "id")->Str(), "m");
  EXPECT_EQ(json::Get(text, "hdrs.0.Name")->kind, json::Kind::String);

  struct Case {
    std::string path, cause;
  } cases[] = {
      {"/html", "invalid character '<' looking for beginning of value"},
      {"/empty", "unexpected end of JSON input"},
      {"/broken", "invalid character '}' looking for beginning of object key string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto bad = RunNode<HttpRequestNode, HttpRequestConfig>(Config("get", c.path), "{}");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().Code, "Core.Net.HttpRequest.Err");
    // The message is a fixed prefix followed by the parser's cause, so both parts must stay
    // exactly as they are.
    EXPECT_EQ(bad.error().Message, "json: error calling MarshalJSON for type json.RawMessage: " + c.cause);
  }
}

// A number such as 7.0 is sent as "7" and the cookie value 3.0 as "3", while 2.5 keeps its
// fraction and true is sent as a word.
TEST_F(HttpRequestTest, WholeNumberHeaderValuesAreSentAsIntegers) {
  auto cfg = Config("get", "/echo");
  cfg["InHeaders"] = Ref("hset", "Message");
  cfg["InCookies"] = Ref("cset", "Message");
  auto r = RunNode<HttpRequestNode, HttpRequestConfig>(
      cfg, R"({"hset":{"x-n":7.0,"x-f":2.5,"x-t":true},"cset":{"c":3.0}})");
  ASSERT_TRUE(r.has_value()) << r.error().Message;
  auto seen = OutputJson(*r)["res"]["headers"];
  EXPECT_EQ(seen["x-n"], "7");
  EXPECT_EQ(seen["x-f"], "2.5");
  EXPECT_EQ(seen["x-t"], "true");
  EXPECT_EQ(seen["cookie"], "c=3");
}

// The first letter and each letter after a hyphen become upper case and the others lower case, so
// "TYPE" turns into "Type".
TEST(CanonicalHeaderNameTest, UpperCasesWordStarts) {
  EXPECT_EQ(CanonicalHeaderName("content-TYPE"), "Content-Type");
  EXPECT_EQ(CanonicalHeaderName("x-a-b"), "X-A-B");
  EXPECT_EQ(CanonicalHeaderName(""), "");
}

}  // namespace
}  // namespace kv::nodes::net
