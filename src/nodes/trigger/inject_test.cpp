// The inject node: once and repeating starts on a real bus, its payload handling, its creation checks,
// and that a close ends a waiting repeater at once.
#include "nodes/trigger/inject.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <set>
#include <thread>

#include "nodes/trigger/test_flow.h"
#include "runtime/handler.h"
#include "runtime/value.h"
#include "runtime/variables.h"

namespace kv::nodes::trigger {
namespace {

using namespace std::chrono;
using testing::FlowTest;
using testing::Target;

// Runs at static initialisation, before RUN_ALL_TESTS, which is when googletest needs its
// environments registered. Googletest owns the object and deletes it, so nothing here does; the
// pointer exists only to give the call a place at namespace scope.
[[maybe_unused]] ::testing::Environment* const bus =
    ::testing::AddGlobalTestEnvironment(new runtime::testing::BusEnvironment);

// The base record has neither OptOnce nor OptRepeat, so Validate would refuse it as it stands.
// Tests that create the node through the factory have to add one of them; tests that construct
// InjectNode directly need not.
nlohmann::json Config(std::string guid, nlohmann::json extra) {
  nlohmann::json c = {{"guid", std::move(guid)},
                      {"name", "inject"},
                      {"InPayload", {{"name", "hello"}, {"scope", "Custom"}}},
                      {"OutPayload", {{"name", "payload"}, {"scope", "Message"}}}};
  // An argument of {} arrives as null, and update throws on anything but an object, hence the
  // check. Keys are replaced whole, not merged: {"InPayload", nullptr} removes the default
  // reference altogether.
  if (extra.is_object()) c.update(extra);
  return c;
}

using InjectFlowTest = FlowTest;

TEST_F(InjectFlowTest, OnceWaitsForTheRunThenSendsOneMessageAfterTheDelay) {
  Target out("inj-once-out");
  runtime::AddNode("inject", "inj-once", {{"inj-once-out"}},
                   Config("inj-once", {{"OptOnce", true}, {"OptOnceDelay", 0.5}}));
  // The repeater should now be blocked in WaitUntilRunning. This check alone would not notice a
  // delay counted from creation, since 300 ms is less than 500 ms; the elapsed time measured below
  // does, because such a message would come only about 200 ms after Start.
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(out.Count(), 0u) << "nothing starts before the flow runs";

  // Taken before Start, so the measured time can only be longer than the node's own delay and the
  // lower bound holds on a slow machine too.
  auto started = steady_clock::now();
  runtime::Start();
  ASSERT_TRUE(out.WaitFor(1, seconds(5)));
  EXPECT_GE(steady_clock::now() - started, milliseconds(500));
  auto msgs = out.Messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0]["payload"], "hello");
  ASSERT_TRUE(msgs[0]["id"].is_string());
  EXPECT_EQ(msgs[0]["id"].get<std::string>().size(), 26u);
  // Exactly two members: Emit sends the id alone and Work adds the payload.
  EXPECT_EQ(msgs[0].size(), 2u);

  // Twice the delay, long enough for a repeater that wrongly looped to send a second message.
  std::this_thread::sleep_for(milliseconds(1000));
  EXPECT_EQ(out.Count(), 1u) << "once mode sends one message";
  auto t0 = steady_clock::now();
  runtime::Stop();  // closes the node whose repeater has already ended
  EXPECT_LT(steady_clock::now() - t0, seconds(2));
}

TEST_F(InjectFlowTest, RepeatSendsEveryPeriodWithFreshIdsUntilTheFlowStops) {
  Target out("inj-rep-out");
  // One second is the shortest period Validate accepts. Ticks count from creation, so the third is
  // due after about 3 s, half of the time allowed below.
  runtime::AddNode("inject", "inj-rep", {{"inj-rep-out"}}, Config("inj-rep", {{"OptRepeat", 1}}));
  runtime::Start();
  ASSERT_TRUE(out.WaitFor(3, seconds(6)));
  auto t0 = steady_clock::now();
  runtime::Stop();
  EXPECT_LT(steady_clock::now() - t0, seconds(2));
  std::set<std::string> ids;
  for (const auto& m : out.Messages()) {
    EXPECT_EQ(m["payload"], "hello");
    ids.insert(m["id"].get<std::string>());
  }
  // The set collapses duplicates, so equal sizes mean that no two ticks shared an id.
  EXPECT_EQ(ids.size(), out.Messages().size());
  std::size_t at_stop = out.Count();
  // One and a half periods, so a repeater that outlived the stop would tick at least once in this
  // time.
  std::this_thread::sleep_for(milliseconds(1500));
  EXPECT_EQ(out.Count(), at_stop) << "no tick after the close";
}

// Two stages refuse a record. A member of the wrong type fails the decode and gets the create code
// from Codes(); a record that decodes goes on to Validate, which gives ErrRepeat. An absent
// OptRepeat keeps its default 0 and so fails there, while "inj-bad6", which also lacks a period,
// reports the parse error because decoding comes first.
TEST(InjectFactoryTest, RefusesBadConfigurations) {
  testing::RegisterOnce();
  struct Case {
    std::string_view config, code, message;
  } cases[] = {
      {R"({"guid":"inj-bad1","OptRepeat":0})", "Core.Triggers.Inject.ErrRepeat", "invalid repeat period"},
      {R"({"guid":"inj-bad2","OptRepeat":-5})", "Core.Triggers.Inject.ErrRepeat", "invalid repeat period"},
      {R"({"guid":"inj-bad3"})", "Core.Triggers.Inject.ErrRepeat", "invalid repeat period"},
      {R"({"guid":"inj-bad4","OptRepeat":"5"})", "Core.Triggers.Inject.ErrOnCreate", "Config parse error"},
      {R"({"guid":"inj-bad5","OptRepeat":1.5})", "Core.Triggers.Inject.ErrOnCreate", "Config parse error"},
      {R"({"guid":"inj-bad6","OptOnce":"yes"})", "Core.Triggers.Inject.ErrOnCreate", "Config parse error"},
      {R"([1])", "Core.Triggers.Inject.ErrOnCreate", "Config parse error"},
  };
  runtime::WorkerFactory<InjectNode> factory;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.config));
    auto r = factory.OnCreate({}, c.config);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Code, c.code);
    EXPECT_EQ(r.error().Message, c.message);
  }
}

// Validate looks at OptRepeat only when OptOnce is false, so the default 0 passes here.
TEST(InjectFactoryTest, OnceModeNeedsNoRepeatPeriod) {
  testing::RegisterOnce();
  runtime::WorkerFactory<InjectNode> factory;
  ASSERT_TRUE(factory.OnCreate({}, R"({"guid":"inj-once-ok","OptOnce":true})"));
  // The node now waits for a run that never comes in this test; its close notice ends it.
  ASSERT_TRUE(messaging::Send("inj-once-ok.OnClose", ""));
}

// Expected texts list keys alphabetically, as nlohmann::json stores them, so "a" precedes "id"
// whatever the input order. ContinueOnError drops a failure of Work, but not a message that cannot
// be parsed as an object: "[1]" is valid JSON and still fails.
TEST(InjectNodeTest, ReadsThePayloadIntoTheMessage) {
  struct Case {
    std::string_view name;
    nlohmann::json config;
    std::string_view msg;
    std::string_view want;  // output text, or "code|message"
  } cases[] = {
      {"custom text", Config("n", {}), R"({"id":"x"})", R"({"id":"x","payload":"hello"})"},
      {"message path", Config("n", {{"InPayload", {{"name", "a.b"}, {"scope", "Message"}}}}),
       R"({"id":"x","a":{"b":[1,2]}})", R"({"a":{"b":[1,2]},"id":"x","payload":[1,2]})"},
      {"no input reference", Config("n", {{"InPayload", nullptr}}), R"({"id":"x"})",
       "Core.ErrMsgObject|Empty message object"},
      {"missing member", Config("n", {{"InPayload", {{"name", "nope"}, {"scope", "Message"}}}}),
       R"({"id":"x"})", "Core.ErrMsgObject|Message object (msg.nope) does not exist"},
      {"null value", Config("n", {{"InPayload", {{"name", "v"}, {"scope", "Message"}}}}),
       R"({"id":"x","v":null})", "Core.Triggers.Inject.ErrInPayload|Input payload is empty"},
      {"not writable", Config("n", {{"OutPayload", {{"name", "p"}, {"scope", "Custom"}}}}), R"({"id":"x"})",
       "Core.ErrVariable|Variable (p) does not exist"},
      {"message not JSON", Config("n", {}), "not json",
       "Core.Triggers.Inject.ErrOnMessage|Message parse error"},
      {"not JSON, continue on error", Config("n", {{"ContinueOnError", true}}), "[1]",
       "Core.Triggers.Inject.ErrOnMessage|Message parse error"},
      {"failure dropped", Config("n", {{"ContinueOnError", true}, {"InPayload", nullptr}}), R"({"id":"x"})",
       "pass on"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    InjectConfig config;
    ASSERT_TRUE(json::Decode(c.config, config));
    InjectNode node(config);  // no repeater: only the message handling
    auto out = node.OnMessage({}, c.msg);
    std::string want(c.want);
    // Has to be tested first: the marker contains no bar and would otherwise be compared as output
    // text.
    if (want == "pass on") {
      ASSERT_TRUE(out);
      EXPECT_TRUE(out->is_none());
    } else if (auto bar = want.find('|'); bar != std::string::npos) {
      // The bar splits code from message: in "Core.ErrVariable|Variable (p) does not exist" it is
      // at 16, so the code is the first 16 characters and the message starts at 17.
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error().Code, want.substr(0, bar));
      EXPECT_EQ(out.error().Message, want.substr(bar + 1));
    } else {
      ASSERT_TRUE(out) << out.error().Message;
      EXPECT_EQ(std::get<std::string>(out->value), want);
    }
  }
}

// Work inserts a variable's ready text instead of a copy of its value; both ways must give the
// same bytes. The "order" value therefore holds what writers tend to spell differently: fractions,
// negative zero, "<&>", non-ASCII text and keys out of order.
TEST(InjectNodeTest, AVariablesValueGoesIntoTheMessageAsTheEncodeWritesIt) {
  runtime::ResetVariables();
  runtime::AddGlobalVariable(
      "order", "Object",
      nlohmann::json::parse(R"({"b":[1.5,2,{"z":null,"a":"<&>"}],"a":"é\u2028x","n":-0.0})"));
  runtime::AddGlobalVariable("count", "Integer", 7);
  runtime::AddGlobalVariable("empty", "Object", nullptr);
  runtime::AddGlobalVariable("rate", "Double", 0.5);
  runtime::AddGlobalVariable("list", "Array", nlohmann::json::array({1, "a"}));
  auto run = [](std::string_view name, std::string_view msg = R"({"id":"x"})") {
    InjectConfig config;
    EXPECT_TRUE(json::Decode(Config("n", {{"InPayload", {{"name", name}, {"scope", "Global"}}}}), config));
    InjectNode node(config);
    return node.OnMessage({}, msg);
  };
  // What the message is when the value is copied into it and the whole is written.
  auto copied = [](std::string_view name, nlohmann::json msg = {{"id", "x"}}) {
    // Assigning replaces a payload already present, which the "beside" case below relies on: its 1
    // gives way while "id" and "zz" stay.
    msg["payload"] = runtime::GetVariable("Global", name)->GetValue();
    return json::Write(msg).value();
  };
  for (std::string_view name : {"order", "count", "rate"}) {
    SCOPED_TRACE(std::string(name));
    auto out = run(name);
    ASSERT_TRUE(out) << out.error().Message;
    EXPECT_EQ(std::get<std::string>(out->value), copied(name));
  }
  auto beside = run("order", R"({"payload":1,"id":"x","zz":[true]})");
  ASSERT_TRUE(beside);
  EXPECT_EQ(std::get<std::string>(beside->value),
            copied("order", nlohmann::json::parse(R"({"payload":1,"id":"x","zz":[true]})")));

  // A changed value is the one the next message carries.
  ASSERT_TRUE(runtime::GetVariable("Global", "count")->SetIntValue(8));
  // "count" was already read in the loop above, so a text kept from that read would still show 7.
  EXPECT_EQ(std::get<std::string>(run("count")->value), R"({"id":"x","payload":8})");
  EXPECT_EQ(std::get<std::string>(run("list")->value), R"({"id":"x","payload":[1,"a"]})");
  ASSERT_TRUE(runtime::GetVariable("Global", "list")->SetValue(nlohmann::json::array({"new"})));
  EXPECT_EQ(std::get<std::string>(run("list")->value), R"({"id":"x","payload":["new"]})");

  // Null, a variable that does not exist, and a value the writer refuses fail as before.
  auto empty = run("empty");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Code, "Core.Triggers.Inject.ErrInPayload");
  EXPECT_EQ(empty.error().Message, "Input payload is empty");
  auto missing = run("nope");
  ASSERT_FALSE(missing);
  // The expected error is taken from the plain read rather than spelled out, so the variable path
  // and the general path must report a missing variable alike.
  auto read = runtime::GetInterfaceValue(R"({"id":"x"})", runtime::Var{"nope", "Global"});
  ASSERT_FALSE(read);
  EXPECT_EQ(missing.error().Code, read.error().Code);
  EXPECT_EQ(missing.error().Message, read.error().Message);
  // JSON has no NaN. The library's own dump would write null, so this pins down that the message
  // is refused instead.
  ASSERT_TRUE(runtime::GetVariable("Global", "rate")->SetFloatValue(std::nan("")));
  auto refused = run("rate");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message, "json: unsupported value: NaN");
  // Variables are shared by the whole process; leaving them set would leak into later tests.
  runtime::ResetVariables();
}

TEST(InjectNodeTest, CloseEndsAWaitingRepeaterAtOnce) {
  struct Case {
    std::string_view name;
    nlohmann::json extra;
  } cases[] = {
      {"once, waiting for the run", {{"OptOnce", true}}},
      {"repeat, waiting for the first tick", {{"OptRepeat", 3600}}},
  };
  // The two cases block in different places, WaitUntilRunning and WaitUntil, and a stop has to
  // wake both. With a period of 3600 s, only an interrupted wait can meet the two-second limit.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    InjectConfig config;
    ASSERT_TRUE(json::Decode(Config("inj-close", c.extra), config));
    auto node = std::make_unique<InjectNode>(config);
    node->StartRepeater();
    // Gives the thread time to reach its wait, so that the stop has to wake it rather than be
    // noticed beforehand.
    std::this_thread::sleep_for(milliseconds(100));
    auto t0 = steady_clock::now();
    ASSERT_TRUE(node->OnClose({}));
    ASSERT_TRUE(node->OnClose({})) << "a second close is harmless";
    // Kept inside the timed part because OnClose only signals; a repeater that ignored the stop
    // would show up here, in the destructor's join.
    node.reset();  // joins the repeater
    EXPECT_LT(steady_clock::now() - t0, seconds(2));
  }
}

}  // namespace
}  // namespace kv::nodes::trigger
