// The http-in route and the http-out answer over a real bus, with real HTTP requests on loopback.
#include "nodes/net/http_in.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include "lib/http/exchange.h"
#include "messaging/conn.h"
#include "nodes/net/init.h"
#include "runtime/compress.h"
#include "runtime/log.h"
#include "runtime/props.h"
#include "runtime/testing/child.h"
#include "runtime/testing/run_node.h"
#include "runtime/testing/test_nodes.h"

namespace kv::nodes::net {
namespace {

using runtime::testing::Ref;
using runtime::testing::Tap;

// Drives both node types end to end: a Tap records what an http-in node emits, Send issues a real
// request on another thread, and Answer runs an http-out node on the recorded message so that the
// client gets its reply. The usual order is tap, MakeIn, Send, Received, Answer, then the reply's
// get(), because the request blocks until it is answered. The server is shared state of the
// process, so each test has to leave none behind for the next. The last test lets nodes wired over
// the bus do the answering.
const auto* const kBus = ::testing::AddGlobalTestEnvironment(new runtime::testing::BusEnvironment);

class HttpInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 gives each server a free port, so tests do not collide with one another or with a
    // running server.
    runtime::SetProps(runtime::Properties(runtime::Properties::Map{{"core.net.httpin.port", "0"}}));
  }
  void TearDown() override {
    // The first close takes the shared server down and the others return without effect. The next
    // test then makes a new server, which reads that test's properties.
    for (auto& n : nodes_) (void)n->OnClose({});
    runtime::SetProps(runtime::Properties());
  }

  // An http-in node made by its factory, and the tap on its input.
  std::shared_ptr<HttpInNode> MakeIn(const std::string& guid, const std::string& method,
                                     const std::string& path) {
    nlohmann::json cfg = {{"guid", guid},
                          {"OptMethod", method},
                          {"OptEndpoint", path},
                          {"OutBody", Ref("body", "Message")},
                          {"OutHeaders", Ref("hdr", "Message")},
                          {"OutCookies", Ref("ck", "Message")}};
    HttpInConfig c;
    EXPECT_TRUE(json::Decode(cfg, c));
    auto node = std::make_shared<HttpInNode>(c);
    // ServeRoute is called directly and not through Started, so a test can also use methods that
    // give no route.
    node->ServeRoute();
    nodes_.push_back(node);
    return node;
  }

  static std::future<Result<HttpResponse>> Send(const std::string& method, const std::string& path,
                                                RequestOptions opts = {}) {
    // The address is read at the time of the call, so a node must have been made first.
    std::string url = "http://" + HttpInAddress() + path;
    opts.timeout_seconds = 30;  // a failed test must not wait for ever on an unanswered request
    // Runs on its own thread because the request returns only once it is answered. The future of
    // std::async waits in its destructor, so the timeout above also bounds a test that leaves
    // early.
    return std::async(std::launch::async, [=] { return SendRequest(method, url, opts); });
  }

  // Waits until the tap holds n messages and returns the n-th, counted from 1 over the tap's life.
  // Messages are stored compressed. When none comes it returns JSON null, which the callers'
  // is_object check catches.
  static nlohmann::json Received(Tap& tap, std::size_t n) {
    EXPECT_TRUE(tap.WaitFor(n, std::chrono::seconds(10)));
    auto data = tap.Data();
    if (data.size() < n) return nullptr;
    auto plain = runtime::Decompress(data[n - 1]);
    return plain ? nlohmann::json::parse(*plain) : nlohmann::json();
  }

  static runtime::Outcome<runtime::Output> Answer(nlohmann::json msg, nlohmann::json cfg) {
    if (!cfg.is_object()) cfg = nlohmann::json::object();
    // The designer always writes all three references; a Custom empty one reads as no value.
    for (const char* k : {"InStatus", "InBody", "InHeaders", "InCookies"}) {
      // Only absent keys are filled in, so a test can still pass an explicit null or an empty
      // reference.
      if (!cfg.contains(k)) cfg[k] = std::string(k) == "InStatus" ? Ref("200") : Ref("");
    }
    return runtime::testing::RunNode<HttpOutNode, HttpOutConfig>(cfg, msg.dump());
  }

  std::vector<std::shared_ptr<HttpInNode>> nodes_;
};

TEST_F(HttpInTest, ARequestBecomesAMessageAndTheAnswerReturns) {
  // The tap is made before the request is sent, so the message cannot slip past it.
  Tap in("hin1.OnMessage");
  // Given without a slash; ServeRoute turns it into "/hook", the path requested below.
  MakeIn("hin1", "POST", "hook");
  RequestOptions opts;
  opts.headers = {{"X-Twice", "first"}, {"Content-Type", "application/json"}};
  // Both names become "session" in lower case, so the later value s2 is the one left in the
  // message.
  opts.cookies = {{"Session", "s1"}, {"session", "s2"}};
  opts.body = R"({"q":1})";
  // The query does not take part in finding the route, but "pretty" makes the answer indented.
  auto reply = Send("POST", "/hook?pretty", opts);
  auto msg = Received(in, 1);
  ASSERT_TRUE(msg.is_object());
  EXPECT_EQ(msg["id"].get<std::string>().size(), 26u);
  EXPECT_EQ(msg["body"], nlohmann::json::parse(R"({"q":1})"));
  EXPECT_EQ(msg["hdr"]["content-type"], "application/json");
  EXPECT_EQ(msg["hdr"]["x-twice"], "first");
  EXPECT_FALSE(msg["hdr"].contains("host"));
  EXPECT_EQ(msg["ck"], nlohmann::json::parse(R"({"session":"s2"})"));

  msg["reply"] = {{"ok", "<yes>"}};
  auto out = Answer(msg, {{"InStatus", Ref("201")},
                          {"InBody", Ref("reply", "Message")},
                          {"InCustomHeaders", {{{"Name", "x-custom"}, {"Value", "c"}}}},
                          {"InCustomCookies", {{{"Name", "k"}, {"Value", "v"}}}}});
  ASSERT_TRUE(out.has_value()) << out.error().Message;
  EXPECT_TRUE(out->is_none());
  auto res = reply.get();
  ASSERT_TRUE(res.has_value()) << res.error().text;
  EXPECT_EQ(res->status, 201);
  // Two blanks of indent come from ?pretty, the last line end is added to JSON answers, and the
  // writer escapes '<' and '>'.
  EXPECT_EQ(res->body, "{\n  \"ok\": \"\\u003cyes\\u003e\"\n}\n");
  std::map<std::string, std::vector<std::string>> h(res->headers.begin(), res->headers.end());
  EXPECT_EQ(h["Content-Type"], std::vector<std::string>{"application/json; charset=UTF-8"});
  // The node was configured with "x-custom"; the server sends header names in their canonical
  // form.
  EXPECT_EQ(h["X-Custom"], std::vector<std::string>{"c"});
  ASSERT_EQ(h["Set-Cookie"].size(), 1u);
  EXPECT_TRUE(h["Set-Cookie"][0].starts_with("k=v; Expires=")) << h["Set-Cookie"][0];
  EXPECT_TRUE(h["Set-Cookie"][0].ends_with(" GMT"));

  // The request was answered: a second answer finds nothing.
  auto again = Answer(msg, {{"InBody", Ref("x")}});
  // Deliver ends the wait before it writes the answer, so by the time the client has its reply the
  // id is gone from the table.
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Code, "Core.Net.HttpOut.ErrRequest");
  EXPECT_EQ(again.error().Message, "Request not found");
}

TEST_F(HttpInTest, BodiesAndTextAnswers) {
  Tap in("hin2.OnMessage");
  MakeIn("hin2", "PUT", "/b");
  struct Case {
    std::optional<std::string> body;
    // No body arrives as an empty text, an array stays text, and only a JSON null or object is
    // passed on decoded.
    nlohmann::json want;
  } cases[] = {{std::nullopt, ""}, {"[1,2]", "[1,2]"}, {"null", nullptr}, {"plain", "plain"}};
  // The tap keeps the messages of earlier rounds, so the count runs on over all cases.
  std::size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.value_or("<none>"));
    RequestOptions opts;
    opts.body = c.body;
    auto reply = Send("PUT", "/b", opts);
    auto msg = Received(in, ++n);
    EXPECT_EQ(msg["body"], c.want);
    msg["t"] = "a & b";
    ASSERT_TRUE(Answer(msg, {{"InBody", Ref("t", "Message")}}).has_value());
    auto res = reply.get();
    ASSERT_TRUE(res.has_value());
    // A text answer is sent as it stands: the '&' is not escaped and no line end is added.
    EXPECT_EQ(res->body, "a & b");
  }
  // A number is JSON with a line end.
  auto reply = Send("PUT", "/b");
  auto msg = Received(in, ++n);
  // The failure comes before the request is answered, so the same message can be used again two
  // lines further down.
  ASSERT_FALSE(Answer(msg, {{"InBody", Ref("n", "Message")}}).has_value());  // no member "n" yet
  msg["n"] = 5;
  ASSERT_TRUE(Answer(msg, {{"InBody", Ref("n", "Message")}}).has_value());
  auto res = reply.get();
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->body, "5\n");
}

TEST_F(HttpInTest, TheServerAnswersWhatNoRouteTakes) {
  // This first node starts the server; the next two join it and add no route of their own.
  MakeIn("hin3", "GET", "/only-get");
  MakeIn("hin4", "get", "/lower");  // a method in lower case adds no route
  MakeIn("hin5", "GET", "");        // no endpoint, no route
  struct Case {
    std::string method, path;
    int status;
    std::string body;
  } cases[] = {
      {"GET", "/nowhere", 404, "{\"message\":\"Not Found\"}\n"},
      {"POST", "/only-get", 405, "{\"message\":\"Method Not Allowed\"}\n"},
      {"GET", "/lower", 404, "{\"message\":\"Not Found\"}\n"},
  };
  // No handler runs in these cases, so the requests can be awaited directly without an http-out
  // node.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto res = Send(c.method, c.path).get();
    ASSERT_TRUE(res.has_value());
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.body);
  }
}

TEST_F(HttpInTest, AnswerFailures) {
  Tap in("hin6.OnMessage");
  MakeIn("hin6", "GET", "/f");
  auto reply = Send("GET", "/f");
  auto msg = Received(in, 1);
  // The last three cases use the id of the real waiting request. None of them may use it up, which
  // the successful answer at the end proves.
  struct Case {
    nlohmann::json msg, cfg;
    std::string code, message;
  } cases[] = {
      {{{"id", "not-waiting"}}, {{"InBody", Ref("x")}}, "Core.Net.HttpOut.ErrRequest", "Request not found"},
      {{{"id", 5}}, {{"InBody", Ref("x")}}, "Core.Net.HttpOut.ErrRequest", "Request not found"},
      {msg,
       {{"InStatus", Ref("")}, {"InBody", Ref("x")}},
       "Core.Net.HttpOut.ErrStatus",
       "Invalid status code"},
      {msg,
       {{"InStatus", Ref("1000")}, {"InBody", Ref("x")}},
       "Core.Net.HttpOut.ErrStatus",
       "Invalid status code"},
      {msg, {{"InBody", nullptr}}, "Core.ErrMsgObject", "Empty message object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto out = Answer(c.msg, c.cfg);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().Code, c.code);
    EXPECT_EQ(out.error().Message, c.message);
  }
  // A status given as text in the message is read as a number; the request still waits until then.
  msg["st"] = "202";
  // Status "202" passes the range check of 100 to 999 once it is read as a number, and the client
  // has been waiting through all failures above.
  ASSERT_TRUE(Answer(msg, {{"InStatus", Ref("st", "Message")}, {"InBody", Ref("ok")}}).has_value());
  auto res = reply.get();
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->status, 202);
}

TEST_F(HttpInTest, ClosingTheNodeEndsWaitingRequests) {
  Tap in("hin7.OnMessage");
  auto node = MakeIn("hin7", "GET", "/wait");
  auto reply = Send("GET", "/wait");
  auto msg = Received(in, 1);
  // Close joins the server's thread after the waits have ended, so the table entry is certain to
  // be gone when OnClose returns.
  ASSERT_TRUE(node->OnClose({}).has_value());
  EXPECT_EQ(HttpInAddress(), "");
  auto res = reply.get();
  // The connection is closed without any status, which the client reports as an error.
  EXPECT_FALSE(res.has_value());
  auto late = Answer(msg, {{"InBody", Ref("x")}});
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().Message, "Request not found");
}

// Console lines logged while a test runs.
class LogLines {
 public:
  // The sink can be called from the server's thread while the test reads, hence the mutex around
  // the lines.
  LogLines() {
    runtime::SetLogSink([this](const runtime::LogLine& l) {
      std::lock_guard lock(mu_);
      lines_.push_back(l.msg);
    });
  }
  // The sink holds a pointer to this object, so it must be taken out before the object goes.
  ~LogLines() { runtime::SetLogSink({}); }
  std::vector<std::string> Containing(std::string_view text) {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& l : lines_)
      if (l.find(text) != std::string::npos) out.push_back(l);
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST_F(HttpInTest, LargeBodiesEnterTheFlow) {
  Tap in("hin9.OnMessage");
  MakeIn("hin9", "POST", "/big");
  RequestOptions opts;
  // The body is 3145728 equal letters, which compress to very little, so the message stays under
  // the bus limit that the next test goes over.
  opts.body = std::string(3u << 20, 'a');  // over the server library's own default of 1 MiB
  auto reply = Send("POST", "/big", opts);
  auto msg = Received(in, 1);
  ASSERT_TRUE(msg.is_object());
  EXPECT_EQ(msg["body"].get<std::string>().size(), 3u << 20);
  ASSERT_TRUE(Answer(msg, {{"InBody", Ref("ok")}}).has_value());
  auto res = reply.get();
  ASSERT_TRUE(res.has_value()) << res.error().text;
  EXPECT_EQ(res->status, 200);
}

// A body within the server's limit that makes a message too large for the bus cannot enter the flow: the
// client is answered at once and a line says why, rather than the request waiting for an answer that
// never comes.
TEST_F(HttpInTest, ABodyTooLargeForTheBusIsAnsweredAndLogged) {
  Tap in("hin11.OnMessage");
  MakeIn("hin11", "POST", "/huge");
  LogLines log;
  // A fixed seed gives the same body on each run.
  std::mt19937 rng(3);
  std::string body;
  // One of 26 random letters carries about 4.7 of 8 bits, so 3145728 bytes cannot shrink much
  // below 1.85 million, well over the limit of 1048576.
  for (int i = 0; i < (3 << 20); ++i) body += static_cast<char>('a' + rng() % 26);  // gzip keeps ~60%
  lib::http::ExchangeRequest req;
  req.method = "POST";
  req.url = "http://" + HttpInAddress() + "/huge";
  req.body = body;
  req.timeout = std::chrono::seconds(30);
  // Can block the test's own thread, as the server sends the 500 itself and no http-out node is
  // needed.
  auto res = lib::http::Exchange(req);
  ASSERT_TRUE(res.has_value()) << res.error().text;
  EXPECT_EQ(res->status, 500);
  auto lines = log.Containing("The message for node hin11 is lost: Message too large for the bus: ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with(" bytes compressed, the limit is 1048576 bytes")) << lines[0];
  EXPECT_EQ(in.Data().size(), 0u);
}

TEST_F(HttpInTest, ABodyOverTheLimitIsAnswered413AndLogged) {
  // Must come before MakeIn, because the limit is read only when the server is made.
  runtime::SetProps(runtime::Properties(
      runtime::Properties::Map{{"core.net.httpin.port", "0"}, {"core.net.httpin.maxbody", "4096"}}));
  Tap in("hin10.OnMessage");
  MakeIn("hin10", "POST", "/limited");
  LogLines log;
  struct Case {
    std::string name;
    std::size_t size;
    // The two ways of sending reach the limit at different points: a declared length is refused on
    // reading the header, a chunked body only while it is being read.
    bool chunked;
  } cases[] = {{"declared length", 100000, false}, {"chunked", 100000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lib::http::ExchangeRequest req;
    req.method = "POST";
    req.url = "http://" + HttpInAddress() + "/limited";
    req.body = std::string(c.size, 'b');
    req.chunked = c.chunked;
    req.timeout = std::chrono::seconds(30);
    auto res = lib::http::Exchange(req);
    // The client may still be sending when the 413 goes out; the server lingers so that the answer
    // can be read and is not lost to a reset.
    ASSERT_TRUE(res.has_value()) << res.error().text;
    EXPECT_EQ(res->status, 413);
    EXPECT_EQ(res->body, "{\"message\":\"Payload Too Large\"}\n");
  }
  // One line for each of the two cases.
  EXPECT_EQ(log.Containing("request body over 4096 bytes refused with 413: POST \"/limited\"").size(), 2u);
  EXPECT_EQ(in.Data().size(), 0u);  // nothing entered the flow
  // A body within the limit still passes.
  RequestOptions opts;
  // Exactly 4096 bytes, which shows that the limit itself is still allowed.
  opts.body = std::string(4096, 'c');
  auto reply = Send("POST", "/limited", opts);
  auto msg = Received(in, 1);
  ASSERT_TRUE(Answer(msg, {{"InBody", Ref("ok")}}).has_value());
  ASSERT_TRUE(reply.get().has_value());
}

TEST_F(HttpInTest, ExpectContinueIsAnsweredAtOnce) {
  Tap in("hin11.OnMessage");
  MakeIn("hin11", "POST", "/expect");
  // curl would wait 30 s for "100 Continue" before sending the body anyway.
  runtime::testing::ChildProcess curl;
  ASSERT_TRUE(
      curl.Start({"/usr/bin/curl", "-sS", "-v", "--stderr", "-", "--expect100-timeout", "30", "-H",
                  "Expect: 100-continue", "--data-binary", "hello", "http://" + HttpInAddress() + "/expect"},
                 {}));
  // Received gives up after 10 seconds, while curl holds the body back for up to 30, so the
  // message can only arrive in time if "100 Continue" was sent.
  auto msg = Received(in, 1);
  ASSERT_TRUE(msg.is_object());
  EXPECT_EQ(msg["body"], "hello");
  msg["t"] = "answered";
  ASSERT_TRUE(Answer(msg, {{"InBody", Ref("t", "Message")}}).has_value());
  EXPECT_TRUE(curl.WaitForLine("answered"));
  // curl writes its protocol trace among the collected lines because of -v and --stderr -, so the
  // interim answer can be found there.
  bool continued = false;
  for (const auto& l : curl.Lines())
    continued = continued || l.find("HTTP/1.1 100 Continue") != std::string::npos;
  EXPECT_TRUE(continued);
}

TEST_F(HttpInTest, AnswerHeadersWithLineBreaksAreLeftOut) {
  Tap in("hin12.OnMessage");
  MakeIn("hin12", "GET", "/split");
  LogLines log;
  auto reply = Send("GET", "/split");
  auto msg = Received(in, 1);
  msg["h"] = {{"X-Ok", "fine"},
              {"X-Evil", "a\r\nSet-Cookie: pwned=1"},
              {"X-Lf", "a\nX-Injected: 1"},
              {"X-Bad\r\nName", "v"},
              {"X-Count", 7.0}};
  ASSERT_TRUE(Answer(msg, {{"InBody", Ref("ok")}, {"InHeaders", Ref("h", "Message")}}).has_value());
  auto res = reply.get();
  ASSERT_TRUE(res.has_value()) << res.error().text;
  std::map<std::string, std::vector<std::string>> h(res->headers.begin(), res->headers.end());
  EXPECT_EQ(h["X-Ok"], std::vector<std::string>{"fine"});
  EXPECT_EQ(h["X-Count"], std::vector<std::string>{"7"});
  // Looked up with contains, since the map's operator[] would insert the very names that must be
  // absent.
  for (const char* name : {"X-Evil", "X-Lf", "X-Injected", "Set-Cookie", "Name", "X-Bad"})
    EXPECT_FALSE(h.contains(name)) << name;
  // Counts X-Evil, X-Lf and the header whose name itself holds a line break.
  EXPECT_EQ(log.Containing("left out of the answer").size(), 3u);
  EXPECT_EQ(res->body, "ok");
}

TEST_F(HttpInTest, FactoryRefusesANodeWithoutMethodButCreatesIt) {
  runtime::WorkerFactory<HttpInNode> f;
  // "_" stands for no method, so Started fails before ServeRoute and no server is made.
  auto r = f.OnCreate({}, R"({"guid":"hin8","OptMethod":"_","OptEndpoint":"/x"})");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Code, "Core.Net.HttpIn.ErrNoMethod");
  EXPECT_EQ(r.error().Message, "Http method is not selected");
  EXPECT_FALSE(runtime::GetNodeType("hin8").has_value());  // the type table is AddNode's
  // An unfinished array is no valid config, so the creation itself fails, with a different code
  // from a missing method.
  auto bad = f.OnCreate({}, "[");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Code, "Core.Net.HttpIn.ErrOnCreate");
}

// http-in -> http-request -> http-out over the bus: the server's answer holds numbers that a 64-bit float
// cannot carry, and the client waiting on http-in receives them as the server sent them.
TEST_F(HttpInTest, AFlowAnswersWithNumbersAsTheServerSentThem) {
  static std::once_flag registered;
  // Guarded so that the node types are registered once per process, even if the test is repeated.
  std::call_once(registered, [] { Init(); });
  runtime::testing::ChildProcess peer;
  // KV_SOURCE_DIR must be set in the environment, because a std::string cannot be made from a null
  // pointer.
  std::string script = std::string(std::getenv("KV_SOURCE_DIR")) + "/src/nodes/net/testdata/http_peer.py";
  ASSERT_TRUE(peer.Start({"/usr/bin/python3", script}, {}));
  ASSERT_TRUE(peer.WaitForLine("listening"));
  std::string base;
  for (const auto& l : peer.Lines()) {
    // "listening " is 10 characters long, so substr(10) leaves the port that the script printed.
    if (l.starts_with("listening ")) base = "http://127.0.0.1:" + l.substr(10);
  }
  // Each node names its successor, nfin to nfreq to nfout, and the message id set by http-in has
  // to survive the whole way for http-out to find the request.
  runtime::AddNode("http-in", "nfin", {{"nfreq"}},
                   {{"guid", "nfin"},
                    {"OptMethod", "GET"},
                    {"OptEndpoint", "/numbers"},
                    {"OutBody", Ref("body", "Message")},
                    {"OutHeaders", Ref("hdr", "Message")},
                    {"OutCookies", Ref("ck", "Message")}});
  runtime::AddNode("http-request", "nfreq", {{"nfout"}},
                   {{"guid", "nfreq"},
                    {"OptUrl", Ref(base + "/raw")},
                    {"OptMethod", "get"},
                    {"OptAuthentication", "none"},
                    {"OutBody", Ref("res", "Message")},
                    {"OutHeaders", Ref("hdrs", "Message")},
                    {"OutCookies", Ref("cks", "Message")}});
  runtime::AddNode("http-out", "nfout", {},
                   {{"guid", "nfout"},
                    {"InStatus", Ref("200")},
                    {"InBody", Ref("res", "Message")},
                    {"InHeaders", Ref("")},
                    {"InCookies", Ref("")}});
  auto res = Send("GET", "/numbers").get();
  // These nodes are not in nodes_, so TearDown does not close them. They are closed before the
  // first assertion, so a failure cannot leave the server running for the next test.
  for (const char* guid : {"nfin", "nfreq", "nfout"})
    (void)messaging::Send(std::string(guid) + ".OnClose", "");
  runtime::ClearNodeTables();
  ASSERT_TRUE(res.has_value()) << res.error().text;
  EXPECT_EQ(res->status, 200);
  // Reading 1e400 as a double would overflow and the 30-digit integer would lose digits, so an
  // exact match shows that the numbers were carried as text.
  EXPECT_EQ(res->body,
            "{\"big\":123456789012345678901234567890,\"huge\":1e400,\"s\":\"\\u003ca\\u0026b\\u003e\"}\n");
  // The http-in node's close takes its server down; the next test starts its own.
  for (int i = 0; i < 500 && !HttpInAddress().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The close was only sent over the bus, so the loop above gives it up to 500 times 10 ms, 5
  // seconds, to take effect.
  EXPECT_EQ(HttpInAddress(), "");
}

}  // namespace
}  // namespace kv::nodes::net
