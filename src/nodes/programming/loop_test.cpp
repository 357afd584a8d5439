// The loop node driven directly: going through lists message by message, its state per message id, the
// script fragments, its failures and faults, and a flow stop ending a step.
#include "nodes/programming/loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "runtime/runstate.h"
#include "runtime/testing/run_node.h"
#include "runtime/testing/test_nodes.h"
#include "runtime/variables.h"

namespace kv::nodes::programming {
namespace {

using nlohmann::json;
using runtime::Output;
using runtime::Var;
using List = Output::List;

ForEachConfig Config(std::optional<Var> in, std::optional<Var> out = Var{"item", "Message"}) {
  ForEachConfig c;
  c.Common.Guid = "lp";
  c.Common.Name = "loop";
  c.OptInput = std::move(in);
  c.OptOutput = std::move(out);
  return c;
}

// One pass: the two entries of the output.
List Pass(ForEachNode& node, std::string_view msg) {
  // A failure is recorded with EXPECT because ASSERT cannot be used in a function that returns a
  // value. The caller then gets an empty list, which a size check catches.
  auto out = node.OnMessage({}, msg);
  EXPECT_TRUE(out) << out.error().Code << ": " << out.error().Message;
  if (!out || !std::holds_alternative<List>(out->value)) return {};
  return std::get<List>(out->value);
}

// Three passes for two items: indexes 0 and 1 give 10 and 20, and index 2 is past the end. The
// done text still carries item 20, as only a step that finds an item writes msg.item.
TEST(ForEachNodeTest, GoesThroughAListOneItemPerReturn) {
  ForEachNode node(Config(Var{"items", "Message"}));
  std::string msg = R"({"id":"m1","items":[10,20]})";
  List first = Pass(node, msg);
  ASSERT_EQ(first.size(), 2u);
  ASSERT_TRUE(first[0]);
  EXPECT_FALSE(first[1]);
  EXPECT_EQ(*first[0], R"({"id":"m1","items":[10,20],"item":10})");
  // The entry stays until the pass that finds the end, so the count is 1 here and still 1 after
  // the last item went out.
  EXPECT_EQ(node.Running(), 1u);

  List second = Pass(node, *first[0]);  // the message comes back through the loop body
  ASSERT_TRUE(second[0]);
  EXPECT_EQ(*second[0], R"({"id":"m1","items":[10,20],"item":20})");

  List third = Pass(node, *second[0]);
  EXPECT_FALSE(third[0]);
  ASSERT_TRUE(third[1]);
  EXPECT_EQ(*third[1], R"({"id":"m1","items":[10,20],"item":20})");
  EXPECT_EQ(node.Running(), 0u);

  // The finished message has the same id, but its entry was erased, so the start script runs and
  // replaces item 20 with 10.
  List again = Pass(node, *third[1]);
  ASSERT_TRUE(again[0]);
  EXPECT_EQ(json::parse(*again[0])["item"], 10) << "a new run starts at the first item";
}

TEST(ForEachNodeTest, ListsWithoutItemsAreDoneAtOnceWithTheIncomingText) {
  // The object with length 1 and the text "abc" would both yield an item in the next-step script;
  // here the start script's Array.isArray turns them away.
  struct Case {
    std::string_view name, msg;
  } cases[] = {
      {"empty list", R"({"id":"e",  "items" : [] })"},
      {"no list", R"({"id":"e", "items": {"0": 1, "length": 1}})"},
      {"a text", R"({"id":"e", "items": "abc"})"},
      {"missing", R"({"id":"e"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    // A new node for each case, so that Running counts the entry of that case alone.
    ForEachNode node(Config(Var{"items", "Message"}));
    List out = Pass(node, c.msg);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_FALSE(out[0]);
    ASSERT_TRUE(out[1]);
    EXPECT_EQ(*out[1], c.msg);
    EXPECT_EQ(node.Running(), 0u) << "a later message of that id starts afresh";
  }
}

// Interleaves two loops. After the first passes both ids stand at step 1, so a gets "y" and b gets
// 2; with one shared count, a would already read index 2, past its two items.
TEST(ForEachNodeTest, KeepsOneStatePerMessageId) {
  ForEachNode node(Config(Var{"items", "Message"}));
  List a1 = Pass(node, R"({"id":"a","items":["x","y"]})");
  List b1 = Pass(node, R"({"id":"b","items":[1,2,3]})");
  EXPECT_EQ(node.Running(), 2u);
  List a2 = Pass(node, *a1[0]);
  List b2 = Pass(node, *b1[0]);
  EXPECT_EQ(json::parse(*a2[0])["item"], "y");
  EXPECT_EQ(json::parse(*b2[0])["item"], 2);
  // The third pass for a reads index 2, which is past the end, and removes its entry. b has taken
  // two of its three items and stays.
  List a3 = Pass(node, *a2[0]);
  EXPECT_TRUE(a3[1]);
  EXPECT_EQ(node.Running(), 1u);
}

// The name "list" exists as a global, in flow main and in subflow sub9, each with other contents,
// so the items seen tell which variable was read. An empty Common.Scope leads to main's list, and
// "sub9" to the subflow's.
TEST(ForEachNodeTest, ReadsListsFromVariablesAndSeesTheStepIndex) {
  runtime::ResetVariables();
  runtime::SetFlowID("main");
  runtime::AddGlobalVariable("list", "Array", json::array({"g1", "g2"}));
  runtime::AddFlowVariable("main", "list", "Array", json::array({"f1"}));
  runtime::AddFlowVariable("sub9", "list", "Array", json::array({"s1", "s2", "s3"}));
  // In the last case the name is an expression that is evaluated afresh on each pass. The start
  // sees ["i","v","start"] and takes "i", the pass at idx 1 takes "v", and the pass at idx 2 sees
  // ["i","v",2] and takes 2. At idx 3 the three elements are used up.
  struct Case {
    std::string_view name;
    Var in;
    std::string scope;
    std::vector<json> items;
  } cases[] = {
      {"global", {"list", "Global"}, "", {"g1", "g2"}},
      {"main flow", {"list", "Flow"}, "", {"f1"}},
      {"subflow", {"list", "Flow"}, "sub9", {"s1", "s2", "s3"}},
      {"an expression in the name",
       {"items.concat([__msgId, typeof idx === 'undefined' ? 'start' : idx])", "Message"},
       "",
       {"i", "v", 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    ForEachConfig config = Config(c.in);
    config.Common.Scope = c.scope;
    ForEachNode node(std::move(config));
    std::string msg = R"({"id":"v","items":["i"]})";
    std::vector<json> seen;
    // The bound keeps a node that never reports the end from hanging the test; the longest list
    // has three items, so ten passes are ample.
    for (int guard = 0; guard < 10; ++guard) {
      List out = Pass(node, msg);
      if (out.size() != 2 || !out[0]) break;
      seen.push_back(json::parse(*out[0])["item"]);
      msg = *out[0];
    }
    EXPECT_EQ(seen, c.items);
  }
  runtime::ResetVariables();
}

// Only the start script asks for an array. The first message uses up index 0, so the two after it
// run the next script, which just compares idx with input.length.
TEST(ForEachNodeTest, TheNextStepTakesAnyInputWithALength) {
  ForEachNode node(Config(Var{"items", "Message"}));
  List start = Pass(node, R"({"id":"t","items":[0]})");
  ASSERT_TRUE(start[0]);
  List text = Pass(node, R"({"id":"t","items":"xyz"})");  // idx 1 in a text
  ASSERT_TRUE(text[0]);
  EXPECT_EQ(json::parse(*text[0])["item"], "y");
  // idx is 2 by now, and 2 < undefined is false in JavaScript, so the step takes the done branch.
  List no_length = Pass(node, R"({"id":"t","items":{"a":1}})");
  ASSERT_TRUE(no_length[1]) << "an input without a length is done";
  EXPECT_EQ(json::parse(*no_length[1]), json::parse(R"({"id":"t","items":{"a":1}})"));
}

// The name "x.y" becomes msg.x.y, so each message picks its outcome: without x the access throws,
// with an empty x the input is undefined, and with a list in y the step succeeds.
TEST(ForEachNodeTest, AFailedStepKeepsTheState) {
  ForEachNode node(Config(Var{"x.y", "Message"}));
  // The start fails (msg.x is undefined), leaving a state at step 0.
  auto failed = node.OnMessage({}, R"({"id":"s"})");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Code, "Programming.ForEach.Eval");
  EXPECT_TRUE(failed.error().Message.starts_with("TypeError: ")) << failed.error().Message;
  EXPECT_EQ(node.Running(), 1u);
  // So the next message continues with the next-step script from index 0.
  List first = Pass(node, R"({"id":"s","x":{"y":[5,6]}})");
  ASSERT_TRUE(first[0]);
  EXPECT_EQ(json::parse(*first[0])["item"], 5);
  // An undefined input fails the next step too; the state stays at step 1.
  auto undefined_input = node.OnMessage({}, R"({"id":"s","x":{}})");
  // The same undefined input would count as done in a start step; the next script reads its length
  // and throws.
  ASSERT_FALSE(undefined_input);
  EXPECT_EQ(undefined_input.error().Code, "Programming.ForEach.Eval");
  List second = Pass(node, *first[0]);
  ASSERT_TRUE(second[0]);
  EXPECT_EQ(json::parse(*second[0])["item"], 6);
}

// These refusals come from InputCode and OutputCode before a heap is made, so they carry the
// node's own code and not the one for script evaluation. "Custom" and "Flow.sub" are refused
// because InputCode knows just Message, Flow and Global.
TEST(ForEachNodeTest, RefusesUnusableReferencesInputFirst) {
  struct Case {
    std::string_view name;
    std::optional<Var> in, out;
    std::string_view message;
  } cases[] = {
      {"global underscore", Var{"_", "Global"}, Var{"item", "Message"},
       "Loop through object can not be empty"},
      {"flow without name", Var{"", "Flow"}, Var{"item", "Message"}, "Loop through object can not be empty"},
      {"message without name", Var{"", "Message"}, Var{"item", "Message"},
       "Loop through object can not be empty"},
      {"custom", Var{"[1]", "Custom"}, Var{"item", "Message"}, "Loop through object can not be empty"},
      {"subflow table scope", Var{"l", "Flow.sub"}, Var{"item", "Message"},
       "Loop through object can not be empty"},
      {"no input", std::nullopt, Var{"item", "Message"}, "Loop through object can not be empty"},
      {"both missing", std::nullopt, std::nullopt, "Loop through object can not be empty"},
      {"no output", Var{"items", "Message"}, std::nullopt, "Current item object can not be empty"},
      {"output to a variable", Var{"items", "Message"}, Var{"g", "Global"},
       "Current item object can not be empty"},
      {"output without name", Var{"items", "Message"}, Var{"", "Message"},
       "Current item object can not be empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    ForEachNode node(Config(c.in, c.out));
    auto out = node.OnMessage({}, R"({"id":"r","items":[1]})");
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().Code, "Core.Programming.ForEach");
    EXPECT_EQ(out.error().Message, c.message);

    // With ContinueOnError the same refusal becomes a successful outcome that holds no output.
    ForEachConfig lenient_config = Config(c.in, c.out);
    lenient_config.Common.ContinueOnError = true;
    ForEachNode lenient(std::move(lenient_config));
    auto passed = lenient.OnMessage({}, R"({"id":"r","items":[1]})");
    ASSERT_TRUE(passed);
    EXPECT_TRUE(passed->is_none());
  }
  // A name that breaks the script text is a script failure.
  ForEachNode quote(Config(Var{"a\"b", "Global"}));
  // The reference passes InputCode, as its name is neither empty nor "_", but the script then
  // contains global.get("a"b"), which does not parse.
  auto broken = quote.OnMessage({}, R"({"id":"q"})");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().Code, "Programming.ForEach.Eval");
  EXPECT_TRUE(broken.error().Message.starts_with("SyntaxError: ")) << broken.error().Message;
}

// ContinueOnError does not soften these faults, unlike the refused references: both settings must
// give the same text.
TEST(ForEachNodeTest, MessagesWithoutATextIdAreInternalFaults) {
  for (bool lenient : {false, true}) {
    for (std::string_view msg : {R"({"items":[1]})", R"({"id":7,"items":[1]})", R"({"id":null})"}) {
      SCOPED_TRACE(std::string(msg));
      ForEachConfig config = Config(Var{"items", "Message"});
      config.Common.ContinueOnError = lenient;
      ForEachNode node(std::move(config));
      EXPECT_EQ(runtime::testing::FaultText(node.OnMessage({}, msg)), "loop message has no text id");
      // Work looks at the id before it enters a state, so a faulted message adds none.
      EXPECT_EQ(node.Running(), 0u);
    }
  }
  ForEachConfig config = Config(Var{"items", "Message"});
  config.Common.ContinueOnError = true;
  ForEachNode node(std::move(config));
  // A bare array is valid JSON but no message object. It ends with the parse code even under
  // ContinueOnError, not with the fault about the id.
  auto out = node.OnMessage({}, "[1]");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Code, "Core.Programming.ForEach.OnMessage");
  EXPECT_EQ(out.error().Message, "Message parse error");
}

// The message has no items, so the || in the inserted expression calls the function that spins
// without end.
TEST(ForEachNodeTest, AFlowStopEndsAStepThatNeverEnds) {
  runtime::testing::LogCapture quiet;
  runtime::Start();
  ForEachNode node(Config(Var{"items || (function () { while (true) {} })()", "Message"}));
  // OnMessage blocks until the script ends, so it runs on another thread while this one calls
  // Stop. The future is declared after node and so destroyed first; its destructor waits for the
  // task, which still uses node.
  auto done = std::async(std::launch::async, [&] { return node.OnMessage({}, R"({"id":"w"})"); });
  // A step that is still busy here has not ended by itself, so its later end can be put down to
  // Stop.
  ASSERT_EQ(done.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  runtime::Stop();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto out = done.get();
  ASSERT_FALSE(out);
  // The cut-off script comes back from the heap as a run error, which RunStep reports under the
  // evaluation code with the interpreter's text.
  EXPECT_EQ(out.error().Code, "Programming.ForEach.Eval");
  EXPECT_EQ(out.error().Message, "RangeError: execution timeout");
}

// A text in place of a reference, a number as a name and an array in place of the record each fail
// in decoding, so no node is created.
TEST(ForEachFactoryTest, RefusesAConfigurationThatDoesNotDecode) {
  runtime::WorkerFactory<ForEachNode> factory;
  for (std::string_view config : {R"({"OptInput":"items"})", R"({"OptOutput":{"Name":1}})", "[]"}) {
    SCOPED_TRACE(std::string(config));
    auto r = factory.OnCreate({}, config);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Code, "Core.Programming.ForEach.ErrOnCreate");
    EXPECT_EQ(r.error().Message, "Config parse error");
  }
}

}  // namespace
}  // namespace kv::nodes::programming
