// The node handler over a real broker: the events, bus publications and console lines of success,
// failure (with and without catch, in a subflow and at the top level), faults, list outputs, the
// compression switch, close notices and creation errors.
#include "runtime/handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <random>

#include "logging/diag_log.h"
#include "messaging/conn.h"
#include "runtime/compress.h"
#include "runtime/events.h"
#include "runtime/props.h"
#include "runtime/runstate.h"
#include "runtime/testing/test_nodes.h"

namespace kv::runtime {
namespace {

using testing::LogCapture;
using testing::RecordingPusher;
using testing::Tap;

// Runs during static initialisation, so the broker environment is registered before the first test
// starts. GoogleTest takes ownership of the object; the variable exists only to make the call
// happen.
const auto* const kBus = ::testing::AddGlobalTestEnvironment(new testing::BusEnvironment);

// Settings, the set of caught nodes and the event pusher live outside the fixture, so they are put
// back both before and after a test. TearDown does not touch nodes: each test therefore uses guids
// of its own, or an earlier test's node could answer on the same bus subject.
class HandlerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The flag outlives the suite, so the node types are registered once per process even when the
    // suite is set up again, as with repeated runs.
    static bool registered = false;
    if (!registered) testing::RegisterTestNodes();
    registered = true;
  }
  void SetUp() override {
    SetProps(Properties());
    // A node left in the catch set by another test would suppress the "terminate" event expected
    // here.
    CurrentRun().ResetCatching();
    pusher_ = std::make_shared<RecordingPusher>();
    SetEventPusher(pusher_);
  }
  void TearDown() override {
    // Detaches the recorder first, so the resets that follow are no longer seen by this test's
    // pusher.
    SetEventPusher(nullptr);
    CurrentRun().ResetCatching();
    SetProps(Properties());
  }

  // Creates a node through its type's factory, as the flow service does.
  void Create(const std::string& type, const std::string& guid, const Wires& wires,
              nlohmann::json config = {}) {
    // A config left out arrives as JSON null and becomes an empty object before its keys are set.
    if (config.is_null()) config = nlohmann::json::object();
    config["guid"] = guid;
    // The default name shows up in the console lines: guid ok1 logs as "N-ok1 on message started".
    if (!config.contains("name")) config["name"] = "N-" + guid;
    AddNode(type, guid, wires, config);
  }
  // Compares the payload only for type "event". An "error" record carries the whole failed message
  // there, so callers pass "" and match it by node and type alone.
  bool WaitEvent(const std::string& nodeid, const std::string& payload, const std::string& type = "event") {
    return pusher_->WaitFor([&](const nlohmann::json& e) {
      return e.value("nodeid", "") == nodeid && e.value("type", "") == type &&
             (type != "event" || e.value("payload", "") == payload);
    });
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. Data that does
  // not decompress is reported and then yields "", so the caller's comparison fails too instead of
  // reading a missing value.
  static std::string Unpack(const std::string& data) {
    auto d = Decompress(data);
    EXPECT_TRUE(d.has_value()) << d.error().text;
    return d.value_or("");
  }
  // Collects 6 bits per character and takes a byte off the top once 8 are there. For "e30=": 'e'
  // is 30 and '3' is 55, giving 1975 in 12 bits, and 1975 >> 4 is 123, '{'. The 4 bits left over
  // and '0' (52) give 125, '}'. The '=' ends the input, so the result is {}. The input must hold
  // only characters of the alphabet and padding.
  static nlohmann::json Base64Json(const std::string& b64) {
    static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned v = 0;
    int bits = 0;
    for (char c : b64) {
      if (c == '=') break;
      v = (v << 6) | static_cast<unsigned>(kAlphabet.find(c));
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        out += static_cast<char>((v >> bits) & 0xff);
      }
    }
    return nlohmann::json::parse(out);
  }

  std::shared_ptr<RecordingPusher> pusher_;
};

TEST_F(HandlerTest, PassThroughForwardsTheInputToEveryTargetOfPortZero) {
  LogCapture logs;
  // The taps come before the input is emitted, so they are listening when the echo node publishes.
  // The third one belongs to port 1 and must stay silent.
  Tap t1("ok-t1.OnMessage"), t2("ok-t2.OnMessage"), other("ok-t3.OnMessage");
  Create("test-echo", "ok1", {{"ok-t1", "ok-t2"}, {"ok-t3"}});
  ASSERT_TRUE(EmitInput("ok1", nlohmann::json{{"id", "m1"}, {"a", 1}}));
  ASSERT_TRUE(t1.WaitFor(1));
  ASSERT_TRUE(t2.WaitFor(1));
  ASSERT_TRUE(WaitEvent("ok1", "send"));
  // The keys come back sorted, since a nlohmann object orders them by name; "id" was given first
  // but prints after "a".
  EXPECT_EQ(Unpack(t1.Data()[0]), R"({"a":1,"id":"m1"})");
  EXPECT_EQ(Unpack(t2.Data()[0]), R"({"a":1,"id":"m1"})");
  EXPECT_TRUE(other.Data().empty());
  // Two targets got the message, yet there is a single "send": the event counts outputs, not
  // publications.
  EXPECT_EQ(pusher_->Summary("ok1"), (std::vector<std::string>{"event:receive", "event:send"}));
  auto msgs = logs.Messages();
  EXPECT_EQ(msgs, (std::vector<std::string>{"N-ok1 on message started", "N-ok1 on message finished"}));
  EXPECT_TRUE(logs.Lines()[0].file_copy);
}

TEST_F(HandlerTest, UncaughtFailureAtTopLevelTerminatesWithTheErrorObject) {
  LogCapture logs;
  Tap err("Error.tf1"), out("tf-out.OnMessage");
  Create("test-fail", "tf1", {{"tf-out"}}, {{"name", "F"}});
  ASSERT_TRUE(EmitInput("tf1", nlohmann::json{{"id", "I"}, {"a", 1}}));
  ASSERT_TRUE(err.WaitFor(1));
  // The failure line is the last trace of the message, so the events and lines compared below are
  // complete once it is there.
  ASSERT_TRUE(logs.WaitFor("F on message failed: boom"));
  // On the bus the failed input is wrapped in "payload", with the error object added beside the
  // input's own fields.
  EXPECT_EQ(
      Unpack(err.Data()[0]),
      R"({"payload":{"a":1,"error":{"message":"boom","source":{"id":"tf1","name":"F"},"type":"Test.Fail.ErrBoom"},"id":"I"}})");
  EXPECT_EQ(pusher_->Summary("tf1"),
            (std::vector<std::string>{"event:receive", "event:terminate", "event:error", "error"}));
  auto events = pusher_->Events();
  auto terminate =
      std::find_if(events.begin(), events.end(), [](auto& e) { return e["payload"] == "terminate"; });
  ASSERT_NE(terminate, events.end());
  // The "terminate" event carries just the error object, in base64, without the input's fields.
  EXPECT_EQ(Base64Json((*terminate)["error"]),
            nlohmann::json::parse(
                R"({"message":"boom","source":{"id":"tf1","name":"F"},"type":"Test.Fail.ErrBoom"})"));
  auto record = std::find_if(events.begin(), events.end(), [](auto& e) { return e["type"] == "error"; });
  // The "error" record holds the same object as the bus message, but as JSON text and without the
  // "payload" wrapper.
  EXPECT_EQ(
      (*record)["payload"],
      R"({"a":1,"error":{"message":"boom","source":{"id":"tf1","name":"F"},"type":"Test.Fail.ErrBoom"},"id":"I"})");
  EXPECT_FALSE(record->contains("error"));
  EXPECT_TRUE(out.Data().empty());
  EXPECT_EQ(logs.Messages(), (std::vector<std::string>{"F on message started", "F on message failed: boom"}));
  EXPECT_EQ(logs.Lines()[1].level, LogLevel::Error);
}

TEST_F(HandlerTest, CaughtFailureIsNeitherPassedUpNorTerminating) {
  // Has to come after SetUp, which empties the catch set, and before the message that is to be
  // caught.
  CurrentRun().Catch("cf1");
  Tap err("Error.cf1"), up("Error.cf-scope");
  Create("test-fail", "cf1", {}, {{"scope", "cf-scope"}});
  ASSERT_TRUE(EmitInput("cf1", nlohmann::json::object()));
  // The record is the last event of a failure, so nothing more is expected for this node when the
  // summary is compared.
  ASSERT_TRUE(WaitEvent("cf1", "", "error"));
  ASSERT_TRUE(err.WaitFor(1));
  EXPECT_EQ(pusher_->Summary("cf1"), (std::vector<std::string>{"event:receive", "event:error", "error"}));
  EXPECT_TRUE(pusher_->Summary("cf-scope").empty());
  EXPECT_TRUE(up.Data().empty());
}

TEST_F(HandlerTest, UncaughtFailureInASubflowIsPassedUpToIt) {
  Tap err("Error.sf-node"), up("Error.sf-scope");
  Create("test-fail", "sf-node", {}, {{"scope", "sf-scope"}, {"name", "S"}});
  ASSERT_TRUE(EmitInput("sf-node", nlohmann::json{{"k", "v"}}));
  // The node's own record closes the sequence of five events, so waiting for it makes the order
  // check below complete.
  ASSERT_TRUE(WaitEvent("sf-node", "", "error"));
  ASSERT_TRUE(up.WaitFor(1));
  ASSERT_TRUE(err.WaitFor(1));
  EXPECT_EQ(Unpack(up.Data()[0]), Unpack(err.Data()[0]));
  // The subflow's report comes first, then the node's own; no terminate event.
  std::vector<std::string> order;
  for (auto& e : pusher_->Events())
    order.push_back(e["nodeid"].get<std::string>() + "/" +
                    (e["type"] == "event" ? e["payload"].get<std::string>() : "record"));
  EXPECT_EQ(order, (std::vector<std::string>{"sf-node/receive", "sf-scope/error", "sf-scope/record",
                                             "sf-node/error", "sf-node/record"}));
}

// The node is at the top level and uncaught, like the failing node that does terminate; what
// differs is the error type. Core.ErrInternal is still published on Error.<guid> and recorded, but
// the flow gets no "terminate".
TEST_F(HandlerTest, AThrowIsAnInternalErrorWithoutTerminate) {
  LogCapture logs;
  Tap err("Error.th1");
  Create("test-throw", "th1", {{"th-out"}}, {{"name", "T"}});
  ASSERT_TRUE(EmitInput("th1", nlohmann::json{{"x", 1}}));
  ASSERT_TRUE(err.WaitFor(1));
  ASSERT_TRUE(logs.WaitFor("T on message failed: kaboom"));
  EXPECT_EQ(
      Unpack(err.Data()[0]),
      R"({"payload":{"error":{"message":"kaboom","source":{"id":"th1","name":"T"},"type":"Core.ErrInternal"},"x":1}})");
  EXPECT_EQ(pusher_->Summary("th1"), (std::vector<std::string>{"event:receive", "event:error", "error"}));
}

// The diagnostic log's lines while it lives.
class DiagCapture {
 public:
  DiagCapture() {
    // The sink holds a pointer to this object, so the destructor must remove it before the members
    // go. Lines can arrive from a handler's thread while the test reads, hence the lock here and
    // in With.
    logging::SetDiagSink([this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    });
  }
  ~DiagCapture() { logging::SetDiagSink(nullptr); }
  // The lines that hold `part`.
  std::vector<std::string> With(std::string_view part) {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& l : lines_)
      if (l.find(part) != std::string::npos) out.push_back(l);
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST_F(HandlerTest, EveryFaultInsideANodeIsAnInternalErrorAndTheNodeGoesOn) {
  struct Case {
    std::string kind, what;
  } cases[] = {
      {"", "kaboom"},              // an exception
      {"fault", "kaboom"},         // a fault the node returns
      {"other", "unknown fault"},  // a throw of something that is no std::exception
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // Numbered guids (fz1, fz2, fz3) give each case its own node and its own Error subject.
    std::string guid = "fz" + std::to_string(++n);
    DiagCapture diag;
    Tap err("Error." + guid);
    Create("test-throw", guid, {{"fz-out"}}, {{"name", "T"}, {"Kind", c.kind}});
    // The second message is handled like the first: the fault ended only the handling of its message.
    for (int i = 1; i <= 2; ++i) {
      // A new capture for each message: with a shared one, the wait for the failure line would be
      // met at once by the first message's line. The tap outlives the loop instead, so message i
      // is its entry i - 1.
      LogCapture logs;
      std::string x = std::to_string(i);
      ASSERT_TRUE(EmitInput(guid, nlohmann::json{{"x", i}}));
      ASSERT_TRUE(err.WaitFor(i));
      EXPECT_EQ(Unpack(err.Data()[i - 1]), R"({"payload":{"error":{"message":")" + c.what +
                                               R"(","source":{"id":")" + guid +
                                               R"(","name":"T"},"type":"Core.ErrInternal"},"x":)" + x + "}}");
      // Looks for this message's "x" in the record, as the record of the first message would
      // otherwise satisfy the second wait.
      ASSERT_TRUE(pusher_->WaitFor([&](const nlohmann::json& e) {
        return e.value("nodeid", "") == guid && e.value("type", "") == "error" &&
               e.value("payload", "").find(R"("x":)" + x) != std::string::npos;
      }));
      ASSERT_TRUE(logs.WaitFor("T on message failed: " + c.what));
    }
    auto panics = diag.With(" Caught panic: " + c.what + "\n");
    ASSERT_EQ(panics.size(), 2u);
    // A diagnostic entry is one string with line breaks inside. The message itself ends in one, so
    // a count above 2 needs at least two further lines of trace.
    EXPECT_GT(std::count(panics[0].begin(), panics[0].end(), '\n'), 2) << "expected a stack trace";
    EXPECT_EQ(pusher_->Summary(guid), (std::vector<std::string>{"event:receive", "event:error", "error",
                                                                "event:receive", "event:error", "error"}));
  }
}

TEST_F(HandlerTest, AThrowInOnCloseIsNotedAsAServerError) {
  LogCapture logs;
  DiagCapture diag;
  Create("test-throw", "tz1", {{"tz-out"}}, {{"name", "C"}, {"Kind", "close"}});
  ASSERT_TRUE(messaging::Send("tz1.OnClose", ""));
  // A throw is reported as "SERVER error"; an error that OnClose returns is reported as "CLIENT
  // error", as the close notice test shows.
  ASSERT_TRUE(logs.WaitFor("CloseHandler: Close handler failed: SERVER error: close kaboom"));
  EXPECT_EQ(diag.With(" Caught panic: close kaboom\n").size(), 1u);
  EXPECT_TRUE(pusher_->Summary("tz1").empty());
}

TEST_F(HandlerTest, ListOutputsSkipAbsentEntriesAndSendPresentEmptyOnes) {
  Tap p0("ls-a.OnMessage"), p1("ls-b.OnMessage"), p2("ls-c.OnMessage");
  // The null entry is absent and leaves no trace. The empty string is present and goes out as an
  // empty message. The last entry, "{}", reaches nobody but still counts as sent.
  nlohmann::json cfg = {{"Outputs", {nullptr, R"({"b":2})", "", "{}"}}};
  Create("test-list", "ls1", {{"ls-a"}, {"ls-b"}, {"ls-c"}}, cfg);  // entry 3 has no wire list
  ASSERT_TRUE(EmitInput("ls1", nlohmann::json::object()));
  ASSERT_TRUE(p1.WaitFor(1));
  ASSERT_TRUE(p2.WaitFor(1));
  // One "receive" and three "send" events, for entries 1, 2 and 3.
  ASSERT_TRUE(pusher_->WaitCount("ls1", 4));
  EXPECT_EQ(Unpack(p1.Data()[0]), R"({"b":2})");
  EXPECT_EQ(Unpack(p2.Data()[0]), "");
  EXPECT_TRUE(p0.Data().empty());
  EXPECT_EQ(pusher_->Summary("ls1"),
            (std::vector<std::string>{"event:receive", "event:send", "event:send", "event:send"}));
}

TEST_F(HandlerTest, NodeWithoutWiresStillSendsOneSendEvent) {
  Create("test-echo", "nw1", {});
  ASSERT_TRUE(EmitInput("nw1", nlohmann::json::object()));
  ASSERT_TRUE(WaitEvent("nw1", "send"));
  EXPECT_EQ(pusher_->Summary("nw1"), (std::vector<std::string>{"event:receive", "event:send"}));
}

// A node whose output is a text that gzip cannot shrink below the bus's limit.
class OversizedNode : public Node {
 public:
  Outcome<> OnClose(const Context&) override { return {}; }
  Outcome<Output> OnMessage(const Context&, std::string_view) override {
    static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // The fixed seed makes the text, and so its compressed size, the same in every run.
    std::mt19937 rng(7);
    std::string text = R"({"data":")";
    // Random letters out of 64 carry 6 bits each, so compression can save about a quarter at best:
    // 2097152 characters still need about 1572864 bytes, well over the limit of 1048576.
    for (int i = 0; i < (2 << 20); ++i) text += kAlphabet[rng() % 64];
    text += "\"}";
    return Output::One(std::move(text));
  }
};

// An output over the bus's maximum payload is the node's failure, routed as any other (a catch node
// covering the node sees it, else "terminate"), and no "send" event claims it went out.
TEST_F(HandlerTest, AnOutputOverTheBusLimitIsTheNodesFailure) {
  struct Case {
    std::string guid;
    bool caught;
  } cases[] = {{"big-top", false}, {"big-caught", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.guid);
    LogCapture logs;
    // The cases share one run, so the catch set is emptied before each decides whether its node is
    // covered.
    CurrentRun().ResetCatching();
    if (c.caught) CurrentRun().Catch(c.guid);
    Tap err("Error." + c.guid), target(c.guid + "-t.OnMessage");
    // The node type is local to this test and not registered, so the wires are entered by hand and
    // the node is made with CreateNode instead of the Create helper.
    UpdateNodeMap([&](NodeMap& m) { m[c.guid] = {{c.guid + "-t"}}; });
    auto h = CreateNode("", c.guid, "B", std::make_shared<OversizedNode>());
    ASSERT_TRUE(EmitInput(c.guid, nlohmann::json{{"id", "m"}}));
    ASSERT_TRUE(err.WaitFor(1));
    auto data = nlohmann::json::parse(Unpack(err.Data()[0]));
    const auto& e = data["payload"]["error"];
    EXPECT_EQ(e["type"], "Core.ErrMsgTooLarge");
    std::string message = e["message"];
    EXPECT_TRUE(message.starts_with("Message too large for the bus: ")) << message;
    EXPECT_TRUE(message.ends_with(" bytes compressed, the limit is 1048576 bytes")) << message;
    // Cuts off the fixed prefix; stoul then reads the digits and stops at the blank before
    // "bytes".
    auto size = std::stoul(message.substr(std::string("Message too large for the bus: ").size()));
    EXPECT_GT(size, 1u << 20);
    ASSERT_TRUE(logs.WaitFor("B on message failed: " + message));
    // The error travels with the input that the node was given, not with the output that was too
    // large.
    EXPECT_EQ(data["payload"]["id"], "m");
    auto want = c.caught
                    ? std::vector<std::string>{"event:receive", "event:error", "error"}
                    : std::vector<std::string>{"event:receive", "event:terminate", "event:error", "error"};
    EXPECT_EQ(pusher_->Summary(c.guid), want);
    EXPECT_TRUE(target.Data().empty());
    // The fixture does not take nodes off the bus, so the test ends this subscription itself.
    if (auto sub = h->subscription()) (void)sub->Unsubscribe();
  }
  // Without a target nothing is lost: the output goes nowhere, as any other output, with its "send".
  UpdateNodeMap([](NodeMap& m) { m["big-none"] = {}; });
  auto h = CreateNode("", "big-none", "B", std::make_shared<OversizedNode>());
  ASSERT_TRUE(EmitInput("big-none", nlohmann::json::object()));
  ASSERT_TRUE(WaitEvent("big-none", "send"));
  EXPECT_EQ(pusher_->Summary("big-none"), (std::vector<std::string>{"event:receive", "event:send"}));
  if (auto sub = h->subscription()) (void)sub->Unsubscribe();
}

TEST_F(HandlerTest, CompressionSwitchAsSeenOnTheBus) {
  // No setting at all means compression is on. Once the key is there, "TRUE" and "on" keep it on,
  // while "no", an empty value and an unknown word such as "enabled" switch it off.
  struct Case {
    const char* props;
    bool compressed;
  } cases[] = {
      {"", true},
      {"kelvardine.compress=TRUE\n", true},
      {"kelvardine.compress=on\n", true},
      {"kelvardine.compress=no\n", false},
      {"kelvardine.compress=\n", false},
      {"kelvardine.compress=enabled\n", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.props);
    SetProps(*Properties::Parse(c.props));
    std::string guid = "cs" + std::to_string(n++);
    Tap out(guid + "-out.OnMessage");
    Create("test-mark", guid, {{guid + "-out"}}, {{"Mark", "seen"}});
    ASSERT_TRUE(EmitInput(guid, nlohmann::json{{"v", "<x>"}}));
    ASSERT_TRUE(out.WaitFor(1));
    std::string data = out.Data()[0];
    std::string want = R"({"seen":true,"v":"\u003cx\u003e"})";
    if (!c.compressed) {
      EXPECT_EQ(data, want);
      continue;
    }
    ASSERT_GE(data.size(), 2u);
    // 0x1f 0x8b are the two bytes that open every gzip stream.
    EXPECT_EQ(static_cast<unsigned char>(data[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>(data[1]), 0x8b);
    EXPECT_EQ(Unpack(data), want);
  }
}

// Wraps its input: {"in": <input>}.
class WrapNode : public Node {
 public:
  Outcome<> OnClose(const Context&) override { return {}; }
  Outcome<Output> OnMessage(const Context&, std::string_view msg) override {
    // Puts the input in unparsed, so the output shows exactly which text the handler passed to the
    // node.
    return Output::One(R"({"in":)" + std::string(msg) + "}");
  }
};

TEST_F(HandlerTest, TheTextThatCameWithAMessageIsReadInsteadOfItsData) {
  // The data here is no gzip stream at all: only the text can have been read.
  struct Case {
    const char* props;
    std::string data;
    std::string want;  // what the wrapping node sent on, decompressed when compression is on
  } cases[] = {
      {"", "not gzip", R"({"in":{"a":1}})"},
      // Switched off since the message was sent: the data is the text.
      {"kelvardine.compress=off\n", R"({"b":2})", R"({"in":{"b":2}})"},
      // Nobody needed its bus form: the text came alone, whatever the switch says now.
      {"", "", R"({"in":{"a":1}})"},
      {"kelvardine.compress=off\n", "", R"({"in":{"a":1}})"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.props);
    SetProps(*Properties::Parse(c.props));
    std::string guid = "tx" + std::to_string(n++);
    Tap out(guid + "-out.OnMessage");
    Create("test-echo", guid, {{guid + "-out"}});  // the wires
    // This handler has the wires' guid but no subscription of its own; the message is handed to it
    // directly, past the bus. It lives on the stack, so nothing that needs shared_from_this may be
    // called on it.
    NodeHandler handler("", guid, "T", std::make_shared<WrapNode>());
    handler.Handler(guid + ".OnMessage", c.data, R"({"a":1})");
    ASSERT_TRUE(out.WaitFor(1));
    // The rows with settings all switch compression off, so their output is read as it is; an
    // empty string leaves it on and the output must be unpacked.
    EXPECT_EQ(*c.props ? out.Data()[0] : Unpack(out.Data()[0]), c.want);
  }
}

TEST_F(HandlerTest, ATextAloneIsCompressedOnlyWhereTheBusFormIsRead) {
  // The chain's first node hands the second its text alone; the tap at the end reads the bus form.
  Tap out("ta2-out.OnMessage");
  Create("test-mark", "ta1", {{"ta2"}}, {{"Mark", "first"}});
  Create("test-echo", "ta2", {{"ta2-out"}});
  // The message passes ta1, which adds "first", then ta2, which echoes it to the tap.
  ASSERT_TRUE(EmitInput("ta1", nlohmann::json{{"v", 1}}));
  ASSERT_TRUE(out.WaitFor(1));
  EXPECT_EQ(Unpack(out.Data()[0]), R"({"first":true,"v":1})");
  // A node passing on a message that came as text alone sends the bus form to whoever reads it.
  Tap passed("ta3-out.OnMessage");
  Create("test-echo", "ta3", {{"ta3-out"}});
  NodeHandler handler("", "ta3", "T", std::make_shared<WrapNode>());
  handler.Handler("ta3.OnMessage", "", R"({"a":1})");
  ASSERT_TRUE(passed.WaitFor(1));
  EXPECT_EQ(Unpack(passed.Data()[0]), R"({"in":{"a":1}})");
}

TEST_F(HandlerTest, PlainJsonWhileCompressionIsOnFailsOnlyWithTheDecompressorText) {
  LogCapture logs;
  Tap err("Error.pj1"), out("pj-out.OnMessage");
  Create("test-echo", "pj1", {{"pj-out"}}, {{"name", "P"}});
  // Sent straight to the bus, because EmitInput would compress it and the decompressor would have
  // nothing to reject.
  ASSERT_TRUE(messaging::Send("pj1.OnMessage", R"({"a":1})"));
  ASSERT_TRUE(logs.WaitFor("P on message failed: gzip: invalid header"));
  // A message that cannot be decompressed never gets to the error routing: it has its "receive"
  // event and a console line, but no "error" event and nothing on Error.<guid>.
  EXPECT_EQ(pusher_->Summary("pj1"), (std::vector<std::string>{"event:receive"}));
  EXPECT_TRUE(err.Data().empty());
  EXPECT_TRUE(out.Data().empty());
}

TEST_F(HandlerTest, ContinueOnErrorDropsWorkFailuresButNotParseFailures) {
  LogCapture logs;
  Tap out("coe-out.OnMessage"), err("Error.coe1");
  Create("test-fail", "coe1", {{"coe-out"}}, {{"ContinueOnError", true}, {"name", "C"}});
  ASSERT_TRUE(EmitInput("coe1", nlohmann::json{{"keep", "me"}}));
  ASSERT_TRUE(out.WaitFor(1));
  EXPECT_EQ(Unpack(out.Data()[0]), R"({"keep":"me"})");
  // The std::string selects the overload that sends the bytes as they are. As a JSON value the
  // text would be put in quotes and parse without error.
  ASSERT_TRUE(EmitInput("coe1", std::string("not json")));
  ASSERT_TRUE(err.WaitFor(1));
  EXPECT_NE(Unpack(err.Data()[0]).find(R"("message":"Message parse error")"), std::string::npos);
  EXPECT_NE(Unpack(err.Data()[0]).find(R"("type":"Test.Fail.OnMessage")"), std::string::npos);
  // Still only the first message: ContinueOnError passed the input on after the node's work
  // failed, but did not do so for input that could not be parsed.
  EXPECT_EQ(out.Data().size(), 1u);
  // The error goes out before its line is written; the line must not land in the next test's capture.
  EXPECT_TRUE(logs.WaitFor("C on message failed: Message parse error"));
}

TEST_F(HandlerTest, CloseNoticeRemovesTheSubscriptionAndClosesOnce) {
  LogCapture logs;
  Tap out("cl-out.OnMessage");
  Create("test-closefail", "cl1", {{"cl-out"}}, {{"name", "K"}});
  // The counter is shared by the whole process, so the test compares the difference: two notices,
  // one call.
  int before = testing::CloseFailCalls();
  ASSERT_TRUE(messaging::Send("cl1.OnClose", ""));
  ASSERT_TRUE(messaging::Send("cl1.OnClose", ""));
  ASSERT_TRUE(logs.WaitFor("CloseHandler: Close handler failed: CLIENT error: close broke"));
  ASSERT_TRUE(EmitInput("cl1", nlohmann::json::object()));
  // There is no event to wait for when nothing should happen, so the second notice and the late
  // message get some time to show an effect. Publishing to the closed node succeeds all the same.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(out.Data().empty());
  EXPECT_EQ(testing::CloseFailCalls(), before + 1);
  auto lines = logs.Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0].msg, "K on close");
  EXPECT_FALSE(lines[1].file_copy);
  EXPECT_EQ(lines[1].level, LogLevel::Info);
  EXPECT_TRUE(pusher_->Summary("cl1").empty());
}

TEST_F(HandlerTest, UnknownMethodIsOnlyNoted) {
  LogCapture logs;
  Create("test-echo", "um1", {{"um-out"}});
  // The part after the guid names the operation; "Poke" is none of the node's, so it ends in a
  // console line without events.
  ASSERT_TRUE(messaging::Send("um1.Poke", "x"));
  ASSERT_TRUE(logs.WaitFor("nodeHandler: unknown node \"um1\""));
  EXPECT_TRUE(pusher_->Summary("um1").empty());
}

TEST_F(HandlerTest, DelayBeforeWaitsAndStopCutsItShort) {
  Tap out("dl-out.OnMessage");
  // The delay is in seconds and fractions count: 0.3 is 300 ms. The key is found in this spelling
  // as well as in "DelayBefore" below.
  Create("test-slow", "dl1", {{"dl-out"}}, {{"DELAYBEFORE", 0.3}});
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(EmitInput("dl1", nlohmann::json::object()));
  ASSERT_TRUE(out.WaitFor(1));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_EQ(Unpack(out.Data()[0]), R"({"slow":true})");

  // A wait of a minute ends when the flow stops (the tables are empty by then, so nothing is sent).
  LogCapture logs;
  Create("test-slow", "dl2", {{"dl-out"}}, {{"DelayBefore", 60}});
  Start();
  start = std::chrono::steady_clock::now();
  ASSERT_TRUE(EmitInput("dl2", nlohmann::json::object()));
  // Stop has to come while the node is waiting; stopping earlier could drop the message before it
  // started.
  ASSERT_TRUE(logs.WaitFor("N-dl2 on message started"));
  Stop();
  ASSERT_TRUE(logs.WaitFor("N-dl2 on message finished"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// Holds the first event of a node pushed until a flow stops (Discard), as the WebSocket client's pacing
// holds a push until its turn; records every event it is given.
class HoldingPusher : public EventPusher {
 public:
  void Push(std::string data) override {
    auto event = nlohmann::json::parse(data);
    const std::string node = event.value("nodeid", "");
    std::unique_lock lock(mu_);
    events_.push_back(node + ":" + event.value("payload", ""));
    cv_.notify_all();
    // Events without a node, such as "start" and "stop2", pass and do not count. The first node
    // event blocks its caller until Discard; later ones find held_ above 0. The event is recorded
    // before the wait, so WaitFor can see it while its push is still held, and waiting releases
    // the lock for other pushes.
    if (!node.empty() && held_++ == 0) cv_.wait(lock, [&] { return discarded_; });
  }
  void Discard() override {
    std::lock_guard lock(mu_);
    discarded_ = true;
    cv_.notify_all();
  }
  bool WaitFor(const std::string& event) {
    std::unique_lock lock(mu_);
    // Checks the events already recorded before it sleeps, so an event that came earlier is found
    // too; it gives up after five seconds.
    return cv_.wait_for(lock, std::chrono::seconds(5),
                        [&] { return std::find(events_.begin(), events_.end(), event) != events_.end(); });
  }
  std::vector<std::string> Events() {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
  int held_ = 0;
  bool discarded_ = false;
};

TEST_F(HandlerTest, AStoppedFlowsQueuedMessagesAreDroppedAndNothingOfItIsSentAfterStop2) {
  LogCapture logs;
  Tap out("sf-out.OnMessage"), err("Error.sf1");
  Create("test-echo", "sf1", {{"sf-out"}}, {{"name", "Q"}});
  auto holding = std::make_shared<HoldingPusher>();
  // Set before Start, so the flow's own "start" event is recorded as well.
  SetEventPusher(holding);
  Start();
  // The first message waits in its "receive" push; four more queue up behind it.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(EmitInput("sf1", nlohmann::json{{"n", i}}));
  // Once this push is held, one message is under way and the other four cannot have been started,
  // which makes the number in the dropped line exact.
  ASSERT_TRUE(holding->WaitFor("sf1:receive"));
  Stop();
  ASSERT_TRUE(logs.WaitFor("Q: 4 queued messages dropped, the flow had stopped"));
  // No "send" appears for the message under way, and "stop2" is the last event of the flow.
  EXPECT_EQ(holding->Events(), (std::vector<std::string>{":start", "sf1:receive", ":stop2"}));
  EXPECT_TRUE(out.Data().empty());
  EXPECT_TRUE(err.Data().empty());
  // The message under way went no further than its receive event.
  for (const auto& m : logs.Messages()) EXPECT_EQ(m.find("Q on message finished"), std::string::npos) << m;

  // The nodes of the next run are not held back by any of it.
  Create("test-echo", "sf2", {{"sf-out"}}, {{"name", "R"}});
  Start();
  ASSERT_TRUE(EmitInput("sf2", nlohmann::json{{"n", 9}}));
  ASSERT_TRUE(out.WaitFor(1));
  EXPECT_EQ(Unpack(out.Data()[0]), R"({"n":9})");
  // Waits for the "send" before stopping, since a stop in between could keep the event from going
  // out. The same pusher serves this run and holds nothing, as its one held push is used up.
  ASSERT_TRUE(holding->WaitFor("sf2:send"));
  Stop();
}

}  // namespace
}  // namespace kv::runtime
