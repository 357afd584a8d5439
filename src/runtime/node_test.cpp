// The registry over a real broker: creation requests, configuration decoding, the "wires" message and the
// recovery of a factory that throws.
#include "runtime/node.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <thread>

#include "json/writer.h"
#include "logging/diag_log.h"
#include "messaging/conn.h"
#include "messaging/test_peer.h"
#include "runtime/handler.h"
#include "runtime/testing/test_nodes.h"
#include "runtime/worker.h"

namespace kv::runtime {
namespace {

// Runs during static initialisation, so googletest knows the environment before any test starts.
// The framework owns the object; the pointer exists only to give the call an initialiser to run
// in.
const auto* const kBus = ::testing::AddGlobalTestEnvironment(new testing::BusEnvironment);

struct DelayRecord {
  CommonProperties Common;
};
// Embedding puts the common fields at the top level of the JSON: the keys are "guid" or "scope",
// not "Common.guid".
KV_JSON_RECORD(DelayRecord, KV_EMBED(Common))

struct OwnScope {
  CommonProperties Common;
  // Same key as the embedded CommonProperties::Scope. The record's own field takes the value and
  // the embedded one stays empty, which the end of the next test checks.
  std::string Scope;
};
KV_JSON_RECORD(OwnScope, KV_EMBED(Common), KV_FIELD(Scope))

TEST(DecodeConfigTest, CommonPropertiesIgnoreCaseAndRefuseWrongKinds) {
  // Keys match whatever their case, an integer is accepted for a float field (2 becomes 2.0f), and
  // the unknown key "other" is ignored although its value is an array.
  auto ok = DecodeConfig<DelayRecord>(
      R"({"guid":"g1","NAME":"n","DELAYBEFORE":1.5,"delayafter":2,"continueOnError":true,"scope":"s","other":[1]})",
      "T.ErrOnCreate");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->Common.Guid, "g1");
  EXPECT_EQ(ok->Common.Name, "n");
  EXPECT_FLOAT_EQ(ok->Common.DelayBefore, 1.5f);
  EXPECT_FLOAT_EQ(ok->Common.DelayAfter, 2.0f);
  EXPECT_TRUE(ok->Common.ContinueOnError);
  EXPECT_EQ(ok->Common.Scope, "s");
  // A string for a float, a number for a bool, a number for a string, text that is no JSON, and
  // JSON that is no object: all give the same message under the code the caller passed in.
  for (const char* bad :
       {R"({"DELAYBEFORE":"1"})", R"({"ContinueOnError":1})", R"({"Name":5})", "not json", "[]"}) {
    SCOPED_TRACE(bad);
    auto r = DecodeConfig<DelayRecord>(bad, "T.ErrOnCreate");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Code, "T.ErrOnCreate");
    EXPECT_EQ(r.error().Message, "Config parse error");
  }
  auto own = DecodeConfig<OwnScope>(R"({"scope":"mine"})", "T");
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(own->Scope, "mine");
  EXPECT_EQ(own->Common.Scope, "");
}

TEST(DecodeMessageTest, NumbersAreFloatsAndOnlyObjectsDecode) {
  // 18446744073709551615 is the largest unsigned 64-bit integer. It would fit an integer type, yet
  // it must come back as a float like the plain 1.
  auto m = DecodeMessage(R"({"i":1,"u":18446744073709551615,"f":1.5})");
  ASSERT_TRUE(m.has_value());
  EXPECT_TRUE((*m)["i"].is_number_float());
  EXPECT_TRUE((*m)["u"].is_number_float());
  // Both functions are checked on each text because IsMessageObject has to agree with
  // DecodeMessage. "{} x" begins with a whole object, so it shows that trailing text is refused as
  // well.
  for (const char* bad : {"", "null", "[1]", "\"x\"", "{", "{} x"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(DecodeMessage(bad).has_value());
    EXPECT_FALSE(IsMessageObject(bad));
  }
}

// A node reads a message nested too deep as one that does not decode (its "Message parse error"), so no
// copy or walk of the value afterwards can overflow the stack; a deep one within the bound decodes.
TEST(DecodeMessageTest, NestingBeyondTheBoundDoesNotDecode) {
  // wrap(2) gives {"a":[[]]}: the arrays sit inside the object, so the whole nests one level
  // deeper than the argument.
  auto wrap = [](std::size_t depth) {
    return "{\"a\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  for (std::size_t depth : {100000u, 1000000u}) {
    SCOPED_TRACE(depth);
    EXPECT_FALSE(DecodeMessage(wrap(depth)).has_value());
    EXPECT_FALSE(IsMessageObject(wrap(depth)));
  }
  auto within = DecodeMessage(wrap(1000));
  ASSERT_TRUE(within.has_value());
  // Copying visits every level of the value, so this shows that a value accepted by the bound can
  // also be copied, not just parsed.
  nlohmann::json copy = *within;
  EXPECT_TRUE(copy["a"].is_array());
  EXPECT_TRUE(IsMessageObject(wrap(1000)));
}

// A message read by a node and written on again keeps every number a double cannot carry as it was
// written; the others come back in their shortest form.
TEST(DecodeMessageTest, RoundTripKeepsNumbersADoubleCannotCarry) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {R"({"e":1e400})", R"({"e":1e400})"},
      {R"({"body":{"e":1e400,"n":123456789012345678901234567890},"id":"x"})",
       R"({"body":{"e":1e400,"n":123456789012345678901234567890},"id":"x"})"},
      {R"({"a":[-1E+999,1e-400,-123456789012345678901234567890],"f":1.50})",
       R"({"a":[-1E+999,1e-400,-123456789012345678901234567890],"f":1.5})"},
      {R"({"u":18446744073709551615,"i":2})", R"({"i":2,"u":18446744073709552000})"},
  };
  // In the last case 18446744073709551615 rounds to the double 2^64, whose shortest digits padded
  // with zeros are 18446744073709552000. There "i" also moves before "u", since nlohmann::json
  // keeps object keys sorted. In the others 1e400, 1e-400 and the 30-digit integers keep their
  // spelling, while 1.50 shrinks to 1.5.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_TRUE(IsMessageObject(c.in));
    auto m = DecodeMessage(c.in);
    ASSERT_TRUE(m.has_value());
    auto text = json::Write(*m);
    ASSERT_TRUE(text) << text.error().text;
    EXPECT_EQ(*text, c.out);
  }
  // The number is out of a double's range, so IsMessageObject goes on to its second parser. The
  // trailing comma must still make the text fail there.
  EXPECT_FALSE(IsMessageObject(R"({"e":1e400,})"));
  EXPECT_FALSE(DecodeMessage(R"({"e":1e400,})").has_value());
}

class ThrowingFactory : public NodeFactory {
 public:
  // Throws a std::exception type, so NodeFactoryHandler catches it in its first handler and logs
  // the what() text "factory broke".
  Outcome<> OnCreate(const Context&, std::string_view) override { throw std::logic_error("factory broke"); }
};

class RegistryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The flag survives repeated suite set-ups; registering the types again would be refused with
    // an error line for each name.
    static bool done = false;
    if (!done) testing::RegisterTestNodes();
    done = true;
  }
};

TEST_F(RegistryTest, RegisteredTypesAreListedInOrder) {
  auto names = RegisteredNodeTypes();
  // The whole list is compared, so a test that registers one more type, as
  // FactoryFaultIsRecoveredAndLeavesTheRequestUnanswered does, has to run after this one.
  std::vector<std::string> want = {"test-echo", "test-fail", "test-throw",    "test-list",
                                   "test-slow", "test-mark", "test-closefail"};
  EXPECT_EQ(names, want);
}

// A second factory on a type's subject would answer every creation request too: each node of the type
// would be created, and handle every message, twice.
TEST_F(RegistryTest, ATypeNameRegisteredTwiceIsRefused) {
  testing::LogCapture logs;
  auto first = RegisteredFactory("test-echo");
  ASSERT_NE(first, nullptr);
  RegisterNode("test-echo", std::make_shared<ThrowingFactory>());
  // Comparing pointers proves that the first factory object is still the registered one, not
  // merely that some factory is.
  EXPECT_EQ(RegisteredFactory("test-echo"), first);
  EXPECT_EQ(RegisteredFactory("test-none"), nullptr);
  auto lines = logs.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].msg, "Node type \"test-echo\" is registered twice: the second registration is refused");
  EXPECT_EQ(lines[0].level, LogLevel::Error);
  auto names = RegisteredNodeTypes();
  EXPECT_EQ(std::count(names.begin(), names.end(), "test-echo"), 1);
  // Only the first factory answers the creation request; the refused one never runs.
  testing::Tap out("twice-out.OnMessage");
  // Wires output port 0 to "twice-out", so a message handled by the new node shows up at the tap.
  // That proves the creation request was served.
  AddNode("test-echo", "twice1", {{"twice-out"}}, {{"guid", "twice1"}});
  ASSERT_TRUE(EmitInput("twice1", nlohmann::json{{"id", "m"}}));
  ASSERT_TRUE(out.WaitFor(1));
  // Had the refused factory been subscribed too, its exception would have been logged by Recover
  // with this prefix.
  for (const auto& l : logs.Lines()) EXPECT_FALSE(l.msg.starts_with("[Recovery]")) << l.msg;
}

TEST_F(RegistryTest, AddNodeRecordsTablesAndPublishesWires) {
  testing::Tap wires("wires");
  // Port 0 leads to x and y, and port 1 exists but leads nowhere. The second node has no ports at
  // all, which the "wires" message writes as null, not as an empty list.
  AddNode("test-echo", "an1", {{"x", "y"}, {}}, {{"guid", "an1"}, {"name", "A"}});
  AddNode("test-echo", "an2", {}, {{"guid", "an2"}});
  ASSERT_TRUE(wires.WaitFor(2));
  EXPECT_EQ(wires.Data()[0], R"({"Guid":"an1","Wires":[["x","y"],[]]})");
  EXPECT_EQ(wires.Data()[1], R"({"Guid":"an2","Wires":null})");
  EXPECT_EQ(GetWires("an1"), (Wires{{"x", "y"}, {}}));
  EXPECT_EQ(GetNodeType("an2"), "test-echo");
}

// Threads keep what they read of the tables; every change of the tables is seen at the next read, by
// the thread that read before and by others.
TEST_F(RegistryTest, ReadsOfTheTablesFollowEveryChange) {
  AddNode("test-echo", "rt1", {{"a"}}, {{"guid", "rt1"}});
  auto read = [] {
    auto w = WiresOf("rt1");
    return std::make_pair(w ? *w : Wires{{"<none>"}}, IsNodeType("rt1", "test-echo"));
  };
  // A new thread has kept nothing from earlier reads, so it shows the state of the shared tables.
  // It is joined before r is returned, so the reference it writes through stays valid.
  auto elsewhere = [&] {
    std::pair<Wires, bool> r;
    std::thread([&] { r = read(); }).join();
    return r;
  };
  EXPECT_EQ(read(), std::make_pair(Wires{{"a"}}, true));
  EXPECT_EQ(elsewhere(), std::make_pair(Wires{{"a"}}, true));
  // The tables change in four ways from here on: edited in place, replaced by a changed copy,
  // overwritten by adding the same id again, and cleared. After each one the thread that has
  // already read must see the new state.
  UpdateNodeMap([](NodeMap& m) { m["rt1"] = {{"b"}, {"c"}}; });
  EXPECT_EQ(read(), std::make_pair(Wires{{"b"}, {"c"}}, true));
  EXPECT_EQ(GetWires("rt1"), (Wires{{"b"}, {"c"}}));
  NodeMap all = GetNodeMap();
  all["rt1"] = {{"d"}};
  SetNodeMap(all);
  EXPECT_EQ(read(), std::make_pair(Wires{{"d"}}, true));
  EXPECT_EQ(elsewhere(), std::make_pair(Wires{{"d"}}, true));
  // Reusing the id replaces the type as well as the wires, which is why the second half of the
  // pair turns false.
  AddNode("test-fail", "rt1", {{"e"}}, {{"guid", "rt1"}});
  EXPECT_EQ(read(), std::make_pair(Wires{{"e"}}, false));
  EXPECT_EQ(GetNodeType("rt1"), "test-fail");
  ClearNodeTables();
  EXPECT_EQ(read(), std::make_pair(Wires{{"<none>"}}, false));
  EXPECT_EQ(elsewhere(), std::make_pair(Wires{{"<none>"}}, false));
  EXPECT_EQ(GetNodeType("rt1"), std::nullopt);
}

TEST_F(RegistryTest, ConfigurationThatDoesNotDecodeIsAnsweredAndLogged) {
  testing::LogCapture logs;
  auto start = std::chrono::steady_clock::now();
  // DelayBefore is a float field, so the string "1" makes the factory's decoding fail.
  AddNode("test-echo", "bad1", {{"t"}}, {{"guid", "bad1"}, {"DelayBefore", "1"}});
  // The factory handler replies even when OnCreate returns an error, so the caller is released at
  // once. Only an exception leaves the request without an answer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  auto lines = logs.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].msg, "On create error: Config parse error");
  EXPECT_EQ(lines[0].level, LogLevel::Error);
  // The handler reports the error through ConsoleError, whose lines are not copied to the file
  // log.
  EXPECT_FALSE(lines[0].file_copy);
  // The type stays recorded although no node was created.
  EXPECT_EQ(GetNodeType("bad1"), "test-echo");
}

TEST_F(RegistryTest, NodeIdThatIsNoPlainTokenIsNeverSubscribed) {
  testing::LogCapture logs;
  testing::Tap all("*.OnMessage");
  // A dot would split the id into two subject tokens, "*" and ">" are wildcards, and a space
  // cannot stand in a subject. CreateNode refuses each before it subscribes, with one error line
  // per id, hence four lines.
  for (const char* guid : {"a.b", "*", ">", "x y"}) {
    SCOPED_TRACE(guid);
    AddNode("test-echo", guid, {}, {{"guid", guid}});
  }
  EXPECT_EQ(logs.Lines().size(), 4u);
  // The refused ids never reach the broker as subjects, and the connection has to be still up
  // afterwards.
  EXPECT_TRUE(messaging::Connected());
}

TEST(DroppedMessagesTest, ANodeThatCannotKeepUpIsAnErrorLineCopiedToTheFileLog) {
  // Installed before the flood, as the line about the start of the dropping is written when it
  // begins and is not repeated later.
  ReportDroppedMessages();
  testing::LogCapture logs;
  auto held = std::make_shared<messaging::testing::HeldHandler>();
  // A node handler's own subject, flooded while its handler is busy with the first message.
  auto sub = messaging::testing::FloodHeld(held, "flooded.>", "flooded.OnMessage",
                                           messaging::kPendingMsgsLimit + 100);
  ASSERT_TRUE(sub);
  // The sink removes the final ".>" from "flooded.>" to get the node id. 64 MiB is the byte limit
  // shifted right by 20 bits, so 67108864 becomes 64.
  const std::string began =
      "Node flooded cannot keep up: messages sent to it are dropped while 65536 messages (or 64 MiB) wait "
      "for it";
  EXPECT_TRUE(logs.WaitFor(began, std::chrono::seconds(5)));
  // Released only after the first line has been seen: while the handler is held the queue cannot
  // drain, so the overflow is certain to happen.
  held->Release();
  ASSERT_TRUE(sub->Unsubscribe());
  // How many were lost, when the stretch ends (told by the connection attached to the robot's own broker).
  messaging::ReportDropped({.subject = "flooded.>", .count = 1, .ended = true});
  // This subject does not end in ".>", so it is named as a subscription. The count of 12 takes the
  // plural wording, where the 1 above takes the singular.
  messaging::ReportDropped({.subject = "Error.x1", .count = 12, .ended = true});
  std::vector<std::string> errors;
  for (const auto& l : logs.Lines()) {
    EXPECT_EQ(l.level, LogLevel::Error) << l.msg;
    EXPECT_TRUE(l.file_copy) << l.msg;
    errors.push_back(l.msg);
  }
  // The exact list also proves that the 100 messages beyond the limit gave one line for the whole
  // stretch, not one for each message.
  EXPECT_EQ(errors,
            (std::vector<std::string>{
                began, "Node flooded: 1 message sent to it was dropped while its queue was full",
                "Subscription Error.x1: 12 messages sent to it were dropped while its queue was full"}));
  // The drop sink is shared by the process, so it is removed for the tests that follow.
  messaging::SetDropSink(nullptr);
}

TEST_F(RegistryTest, FactoryFaultIsRecoveredAndLeavesTheRequestUnanswered) {
  testing::LogCapture logs;
  logging::SetDiagSink([](std::string_view) {});
  RegisterNode("test-factory-throws", std::make_shared<ThrowingFactory>());
  // Recover sends no reply, so the request can only end without a value.
  auto r = messaging::Request("test-factory-throws", "{}", 1);
  logging::SetDiagSink(nullptr);
  EXPECT_FALSE(r.has_value());
  auto lines = logs.Lines();
  ASSERT_EQ(lines.size(), 1u);
  // Only the start is compared, because a stack trace follows it and differs between builds. The
  // other trace goes through PrintPlain and is therefore not among the lines.
  EXPECT_TRUE(lines[0].msg.starts_with("[Recovery] Handler error:\nfactory broke\n")) << lines[0].msg;
  EXPECT_FALSE(logs.Plain().empty());  // the plain stack trace
}

// A plain node type served by the worker factory, refusing its record by Validate ("Refuse") or by
// Create ("Break"), and hearing of every failed creation.
struct Gate {
  CommonProperties Common;
  bool Refuse = false;
  bool Break = false;
};
KV_JSON_RECORD(Gate, KV_EMBED(Common), KV_FIELD(Refuse), KV_FIELD(Break))

class GateNode : public Node {
 public:
  using Record = Gate;
  explicit GateNode(Gate g) : common_(std::move(g.Common)) {}
  // The prefix from which the worker factory forms its own codes: a configuration that does not
  // decode is reported as Test.Gate.ErrOnCreate.
  static NodeCodes Codes() { return NodeCodes::Of("Test.Gate"); }
  // Runs on the decoded record before Create. The case with both flags set expects "refused",
  // which fixes that order.
  static Outcome<> Validate(const Gate& g) {
    if (g.Refuse) return Failed("Test.Gate.ErrRefused", "refused");
    return {};
  }
  static Outcome<std::shared_ptr<GateNode>> Create(Gate g) {
    if (g.Break) return Failed("Test.Gate.ErrBroken", "broken");
    return std::make_shared<GateNode>(std::move(g));
  }
  // Stores the configuration and the error as one string, so a single comparison shows that both
  // arrived unchanged.
  static void CreationFailed(std::string_view config, const Error& e) {
    heard.push_back(std::string(config) + " " + e.Code + ": " + e.Message);
  }
  const CommonProperties& common() const { return common_; }
  Outcome<> OnClose(const Context&) override { return {}; }
  Outcome<Output> OnMessage(const Context&, std::string_view) override { return Output::None(); }

  // Static because the hook has no node to belong to: it is called when none could be made. Each
  // case clears it first.
  static inline std::vector<std::string> heard;

 private:
  CommonProperties common_;
};

TEST(WorkerFactoryTest, CreationFailedHearsEveryFailedCreationAndNoOther) {
  // The factory is called directly, without a registration or a creation request, so the returned
  // error can be compared with what the hook heard.
  auto factory = MakeFactory<GateNode>();
  struct Case {
    std::string_view config;
    std::string want;  // "" : created, nothing heard
  } cases[] = {
      {R"({"guid":"wf1","Refuse":"yes"})", "Test.Gate.ErrOnCreate: Config parse error"},
      {R"({"guid":"wf1","Refuse":true,"Break":true})", "Test.Gate.ErrRefused: refused"},
      {R"({"guid":"wf1","Break":true})", "Test.Gate.ErrBroken: broken"},
      {R"({"guid":"wf1"})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    GateNode::heard.clear();
    // The empty braces make a default Context, a view of the process's run.
    auto r = factory->OnCreate({}, c.config);
    EXPECT_EQ(r.has_value(), c.want.empty());
    if (c.want.empty()) {
      EXPECT_TRUE(GateNode::heard.empty());
      continue;
    }
    EXPECT_EQ(r.error().Code + ": " + r.error().Message, c.want);
    // Comparing with a one-element vector also proves that the hook ran exactly once for the
    // failure.
    EXPECT_EQ(GateNode::heard, std::vector<std::string>{std::string(c.config) + " " + c.want});
  }
}

// A plain node type served by MakeFactory, whose Started fails when its record says so.
struct StartedRecord {
  CommonProperties Common;
  bool Fail = false;
};
KV_JSON_RECORD(StartedRecord, KV_EMBED(Common), KV_FIELD(Fail))

class StartedProbe : public Node {
 public:
  using Record = StartedRecord;
  // What Started was given, for the node it ran for last.
  struct Seen {
    std::string guid, scope;
    bool own_handler = false;  // the handler serves this very node
    // Holding the pointer lets the test check that the subscription existed when Started ran, and
    // end it afterwards.
    std::shared_ptr<messaging::Subscription> subscription;
  };
  // Stays empty as long as Started has not run, which is how the last check tells that no start
  // took place.
  static inline std::optional<Seen> seen;

  explicit StartedProbe(StartedRecord r) : rec_(std::move(r)) {}
  static NodeCodes Codes() { return NodeCodes::Of("T.Started"); }
  static Outcome<> Started(const std::shared_ptr<StartedProbe>& node,
                           const std::shared_ptr<NodeHandler>& handler, const Context&) {
    // Recorded before the failure is returned, so the failing case can be inspected just like the
    // successful one.
    seen = Seen{handler->GUID(), handler->Scope(), handler->node() == node, handler->subscription()};
    if (node->rec_.Fail) return Failed("T.Started.ErrStart", "could not start");
    return {};
  }
  Outcome<> OnClose(const Context&) override { return {}; }
  Outcome<Output> OnMessage(const Context&, std::string_view) override { return Output::None(); }

 private:
  StartedRecord rec_;
};

TEST_F(RegistryTest, AFailedStartFailsTheCreationOfTheSubscribedNode) {
  auto factory = MakeFactory<StartedProbe>();
  struct Case {
    std::string_view config;
    std::string guid;
    std::string code;  // empty: created and started
  } cases[] = {
      {R"({"guid":"st1","scope":"sc","Fail":true})", "st1", "T.Started.ErrStart"},
      {R"({"guid":"st2","scope":"sc"})", "st2", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    // Without the reset, what the previous case left behind could pass for a call made in this
    // one.
    StartedProbe::seen.reset();
    auto r = factory->OnCreate({}, c.config);
    // Started runs for the node made, once its handler is subscribed under the record's ids.
    ASSERT_TRUE(StartedProbe::seen);
    EXPECT_EQ(StartedProbe::seen->guid, c.guid);
    EXPECT_EQ(StartedProbe::seen->scope, "sc");
    EXPECT_TRUE(StartedProbe::seen->own_handler);
    ASSERT_NE(StartedProbe::seen->subscription, nullptr);
    (void)StartedProbe::seen->subscription->Unsubscribe();
    // The handler was subscribed in both cases, so a failing Started changes the result of the
    // creation, not whether the node had been subscribed by then.
    if (c.code.empty()) {
      EXPECT_TRUE(r.has_value());
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Code, c.code);
      EXPECT_EQ(r.error().Message, "could not start");
    }
  }
  StartedProbe::seen.reset();
  // An unclosed array fails at decoding, so the code is the general ErrOnCreate and not the
  // ErrStart that Started returns.
  auto bad = factory->OnCreate({}, "[");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Code, "T.Started.ErrOnCreate");
  EXPECT_FALSE(StartedProbe::seen);  // no node, so nothing started
}

}  // namespace
}  // namespace kv::runtime
