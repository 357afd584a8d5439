// The flow service over a real bus (nats-server) and the test cloud: what a run creates and in which order,
// its refusals, variables, scope queries, and what a stop produces.
#include "flow/service.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "flow/test_cloud.h"
#include "runtime/events.h"
#include "runtime/runstate.h"
#include "runtime/testing/test_nodes.h"
#include "runtime/variables.h"

namespace kv::flow {
namespace {

namespace fs = std::filesystem;
using runtime::testing::LogCapture;
using runtime::testing::RecordingPusher;
using runtime::testing::Tap;
using testing::CloudEnvironment;

// GoogleTest owns the registered environments, so nothing deletes them here. It sets them up in
// the order of registration, the bus before the cloud.
const auto* const kBus = ::testing::AddGlobalTestEnvironment(new runtime::testing::BusEnvironment);
const auto* const kCloud = ::testing::AddGlobalTestEnvironment(new CloudEnvironment);

struct LabelRecord {
  runtime::CommonProperties Common;
};
KV_JSON_RECORD(LabelRecord, KV_EMBED(Common))

class PassNode : public runtime::Node {
 public:
  runtime::Outcome<> OnClose(const runtime::Context&) override { return {}; }
  // Swallows every message: label nodes only need to exist for the creation order to be seen.
  runtime::Outcome<runtime::Output> OnMessage(const runtime::Context&, std::string_view) override {
    return runtime::Output::None();
  }
};

// Stands in for the label node type, which this binary does not link.
class LabelFactory : public runtime::NodeFactory {
 public:
  // The configuration is decoded into the common properties alone, and the node is entered under
  // the guid that the flow parser made from the node's id.
  runtime::Outcome<> OnCreate(const runtime::Context&, std::string_view config) override {
    auto rec = runtime::DecodeConfig<LabelRecord>(config, "Test.Label.ErrOnCreate");
    if (!rec) return std::unexpected(rec.error());
    runtime::CreateNode(rec->Common.Scope, rec->Common.Guid, rec->Common.Name, std::make_shared<PassNode>());
    return {};
  }
};

nlohmann::json RunMessage(const std::string& flow_id) {
  return {{"userID", "u1"}, {"workspaceID", "w1"}, {"flowID", flow_id}};
}

// The ids of the "wires" messages seen so far, in order.
std::vector<std::string> Created(Tap& wires) {
  // Order matters to the callers: they compare this list with the expected order of creation, not
  // just with a set of ids.
  std::vector<std::string> out;
  for (const auto& d : wires.Data()) out.push_back(nlohmann::json::parse(d)["Guid"]);
  return out;
}

// Both texts must match in full; a line that merely contains msg does not count.
bool HasLine(LogCapture& log, const std::string& msg, const std::string& status) {
  for (const auto& l : log.Lines())
    if (l.msg == msg && l.status == status) return true;
  return false;
}

class ServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // GoogleTest calls this again for every round of --gtest_repeat, while the registrations last
    // as long as the process. The flag keeps them to one time.
    static bool registered = false;
    if (registered) return;
    registered = true;
    runtime::testing::RegisterTestNodes();
    runtime::RegisterNode("Core.Flow.Label", std::make_shared<LabelFactory>(), {.created_last = true});
    runtime::DeclareNodeTraits("Core.Flow.Comment", {.skipped = true});
  }
  // Cache files, served flows and recorded requests outlive a test, so each one starts by clearing
  // them. The fresh pusher then sees only this test's events.
  void SetUp() override {
    fs::remove_all(testing::CacheRoot());
    CloudEnvironment::ClearServed();
    CloudEnvironment::ClearRequests();
    pusher_ = std::make_shared<RecordingPusher>();
    runtime::SetEventPusher(pusher_);
  }
  // The running state belongs to the runtime and not to svc_. A flow left running would make the
  // next test's RunFlow answer "busy".
  void TearDown() override {
    (void)svc_.StopFlow({});
    runtime::SetEventPusher(nullptr);
    CloudEnvironment::ClearServed();
  }
  // Serves a flow under the id and runs it.
  Result<void> Run(const std::string& flow_id, const std::string& text) {
    // The path must match the one that the download builds from the flow id, so every test using
    // this helper picks an id of its own.
    CloudEnvironment::Serve("flows/" + flow_id + "/main.flow", text);
    return svc_.RunFlow({}, RunMessage(flow_id));
  }

  // Each test gets its own service object, and with it no plug-in runner or reset until it sets
  // one. The nodes, variables and catch set are still those of the process's one run.
  FlowService svc_;
  std::shared_ptr<RecordingPusher> pusher_;
};

// Follows one flow through its whole life: run, scope queries, a refused second run, a stop and a
// second stop. Later parts build on the state left by earlier ones, so the order of the blocks
// matters.
TEST_F(ServiceTest, RunsTheMergedFlowAndStopEndsIt) {
  // The tap has to listen before the run starts, since the bus does not replay messages to late
  // subscribers.
  Tap wires("wires");
  LogCapture log;
  int resets = 0;
  // The callback holds a reference to a local of this test, yet svc_ outlives it: TearDown still
  // stops the flow after the test body has returned. A new use of the callback must keep that in
  // mind.
  svc_.SetPluginReset([&] { ++resets; });
  auto r = svc_.RunFlow({}, RunMessage("flow-merge"));
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_TRUE(runtime::IsRunning());
  EXPECT_TRUE(HasLine(log, "Started running flow", "started"));
  EXPECT_EQ(pusher_->Summary(), std::vector<std::string>{"event:start"});

  // Every node but the comment, in file order, subflow nodes after the main flow's.
  ASSERT_TRUE(wires.WaitFor(9));
  EXPECT_EQ(Created(wires),
            (std::vector<std::string>{"n1", "n2", "n3", "sf1", "s1a", "s1b", "sf2", "s1c", "s2a"}));
  EXPECT_EQ(runtime::GetNodeType("s2a"), "test-echo");

  auto greeting = runtime::GetVariable("Global", "greeting");
  ASSERT_NE(greeting, nullptr);
  EXPECT_EQ(greeting->GetValue(), "hello");
  auto count = runtime::GetVariable("Flow", "count");
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(count->GetIntValue().value_or(-1), 3);
  EXPECT_EQ(runtime::GetVariable("Flow.sf1", "v"), nullptr);  // a subflow's variables are not merged

  // c1 is the comment: it was never created, but it is listed all the same, because the index is
  // built from the merged document and not from the created nodes.
  EXPECT_EQ(svc_.GetScopeNodes(""), (std::vector<std::string>{"n1", "n2", "n3", "sf1", "c1"}));
  EXPECT_EQ(svc_.GetScopeNodes("sf1"), (std::vector<std::string>{"s1a", "s1b", "sf2"}));
  EXPECT_EQ(svc_.GetScopeNodes("sf2"), (std::vector<std::string>{"s2a"}));
  EXPECT_TRUE(svc_.GetScopeNodes("nobody").empty());
  auto node = svc_.GetNodeByID("s1a");
  ASSERT_TRUE(node.has_value());
  EXPECT_EQ(nlohmann::json::parse(*node)["InValue"]["scope"], "Flow.sf1");
  auto missing = svc_.GetNodeByID("zzz");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text, "Node cannot be found in the flow");

  // A second run while this one runs is refused without touching it.
  CloudEnvironment::ClearRequests();
  auto busy = svc_.RunFlow({}, RunMessage("flow-merge"));
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().text, "busy");
  EXPECT_NE(log.Plain().find("A previous flow is already running.\n"), std::string::npos);
  // With the requests cleared just before, an empty list shows that the refusal comes before any
  // download.
  EXPECT_TRUE(CloudEnvironment::Requests().empty());
  EXPECT_TRUE(runtime::IsRunning());

  // Subscribed before the stop so that the close notice to n1 is not missed. The pusher is emptied
  // so that the start event does not mix with the stop event.
  Tap close("n1.OnClose");
  pusher_->Clear();
  ASSERT_TRUE(svc_.StopFlow({}).has_value());
  EXPECT_FALSE(runtime::IsRunning());
  EXPECT_EQ(pusher_->Summary(), std::vector<std::string>{"event:stop2"});
  EXPECT_TRUE(HasLine(log, "Stopped running flow", "stopped"));
  EXPECT_TRUE(close.WaitFor(1));
  EXPECT_TRUE(runtime::GetNodeMap().empty());
  // The reset counter shows that StopFlow called the callback once; the second stop below takes it
  // to 2, because the reset does not depend on a flow being running.
  EXPECT_EQ(resets, 1);
  // The scope queries keep answering from the last run.
  EXPECT_EQ(svc_.GetScopeNodes("sf2"), (std::vector<std::string>{"s2a"}));
  // A second stop does nothing more, but still resets the plug-ins.
  pusher_->Clear();
  ASSERT_TRUE(svc_.StopFlow({}).has_value());
  EXPECT_TRUE(pusher_->Summary().empty());
  EXPECT_EQ(resets, 2);
}

TEST_F(ServiceTest, AFlowThatCannotBeFetchedFails) {
  LogCapture log;
  // Nothing is served under this id, so the download fails. The caller gets the short "failed",
  // and the cause is on the console only.
  auto r = svc_.RunFlow({}, RunMessage("absent"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "failed");
  EXPECT_NE(log.Plain().find("Failed to run flow: subflow_download_failed\n"), std::string::npos)
      << log.Plain();
  EXPECT_FALSE(runtime::IsRunning());
  // A message that is a JSON text and not an object must end in the same answer, not in an
  // exception.
  auto bad = svc_.RunFlow({}, nlohmann::json("not an object"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text, "failed");
}

// A variable set beforehand serves as a marker: RunFlow clears the variables only after creating
// the nodes, so it has to survive a parse error.
TEST_F(ServiceTest, AParseErrorIsAnsweredAsItIsAndCreatesNothing) {
  runtime::ResetVariables();
  runtime::AddGlobalVariable("kept", "String", "before");
  Tap wires("wires");
  // The first node is valid and the second has a number as its id. Load reads the whole list
  // before RunFlow creates anything, so not even the first one may appear.
  auto r = Run("broken", R"({"nodes": [{"id": "a", "type": "test-echo"}, {"id": 5}]})");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().text, "failed");
  EXPECT_NE(r.error().text.find("\"id\""), std::string::npos) << r.error().text;
  EXPECT_FALSE(runtime::IsRunning());
  // Absence can only be watched for a limited time: the 200 ms are how long a stray message is
  // given to arrive.
  EXPECT_FALSE(wires.WaitFor(1, std::chrono::milliseconds(200)));
  ASSERT_NE(runtime::GetVariable("Global", "kept"), nullptr);
}

TEST_F(ServiceTest, ACommentsOnlyFlowRuns) {
  Tap wires("wires");
  LogCapture log;
  // No plug-in runner is set, so the versioned c2 would end the run with "plugin" if its version
  // were looked at before the skip.
  auto r = Run("comments", R"({"nodes": [{"id": "c1", "type": "Core.Flow.Comment"},
                                         {"id": "c2", "type": "Core.Flow.Comment", "version": "2.0.0"}]})");
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_TRUE(HasLine(log, "Started running flow", "started"));
  EXPECT_FALSE(wires.WaitFor(1, std::chrono::milliseconds(200)));
}

// A node type nobody serves: the run waits out the creation request and goes on, and the user is told
// which node does nothing and why, on the console and in the file log.
TEST_F(ServiceTest, ANodeOfATypeNobodyServesIsReported) {
  Tap wires("wires");
  LogCapture log;
  // Measures the wait for a creation request that gets no answer. The run must last at least 10
  // seconds, which makes this test slow by design.
  auto started = std::chrono::steady_clock::now();
  auto r = Run("unserved",
               R"({"nodes": [{"id": "u1", "type": "Acme.Nobody.Serves", "name": "Lonely", "wires": [[]]},
                                         {"id": "u2", "type": "test-echo"}]})");
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  ASSERT_TRUE(wires.WaitFor(2));
  // The second node shows that the run goes on after the unanswered request, still in file order.
  EXPECT_EQ(Created(wires), (std::vector<std::string>{"u1", "u2"}));
  EXPECT_EQ(runtime::GetNodeType("u1"), "Acme.Nobody.Serves");
  std::vector<runtime::LogLine> reports;
  // Any line naming u1 is collected, whatever its level, so that a second report in other words
  // would fail the count of one.
  for (const auto& l : log.Lines())
    if (l.msg.find("u1") != std::string::npos) reports.push_back(l);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(
      reports[0].msg,
      "No answer from node type \"Acme.Nobody.Serves\" for node u1 (\"Lonely\"): the node was not created "
      "and messages sent to it are lost");
  EXPECT_EQ(reports[0].level, runtime::LogLevel::Error);
  EXPECT_TRUE(reports[0].file_copy);
  EXPECT_TRUE(HasLine(log, "Started running flow", "started"));
}

// L1 stands first in the file and L2 between a and b. Both move behind c, and they keep their own
// order.
TEST_F(ServiceTest, LabelsAreCreatedAfterTheOtherNodesInFileOrder) {
  Tap wires("wires");
  auto r = Run("labels", R"({"nodes": [
      {"id": "L1", "type": "Core.Flow.Label"}, {"id": "a", "type": "test-echo"},
      {"id": "L2", "type": "Core.Flow.Label"}, {"id": "b", "type": "test-echo"}, {"id": "c", "type": "test-echo"}]})");
  ASSERT_TRUE(r.has_value()) << r.error().text;
  ASSERT_TRUE(wires.WaitFor(5));
  EXPECT_EQ(Created(wires), (std::vector<std::string>{"a", "b", "c", "L1", "L2"}));
}

TEST_F(ServiceTest, VersionedNodesStartTheirPluginFirst) {
  std::vector<std::string> calls;
  // The runner records each call and reports success, so the run carries on through all five
  // nodes.
  svc_.SetPluginRunner([&](const std::string& type, const std::string& version) -> Result<void> {
    calls.push_back(type + "@" + version);
    return {};
  });
  auto r = Run("versions", R"({"nodes": [
      {"id": "a", "type": "test-echo", "version": "1.0.2"},
      {"id": "b", "type": "test-echo", "version": "0.0"},
      {"id": "c", "type": "test-echo", "model": {"name": "C", "version": "0.0.0"}},
      {"id": "d", "type": "test-echo"},
      {"id": "e", "type": "test-echo", "model": {"name": "E", "version": "2.1"}}]})");
  ASSERT_TRUE(r.has_value()) << r.error().text;
  // Only a and e count: "0.0", "0.0.0" and a missing version need no plug-in. The version inside
  // "model" is used just like the plain one, and calls come in file order.
  EXPECT_EQ(calls, (std::vector<std::string>{"test-echo@1.0.2", "test-echo@2.1"}));
}

// With no runner set, the versioned node p fails. By then a has been created and must be closed
// again, while z, which comes after p, must not be created at all.
TEST_F(ServiceTest, APluginThatCannotStartEndsTheRunAndClosesWhatWasCreated) {
  Tap close("a.OnClose");
  Tap wires("wires");
  auto r = Run("plugin", R"({"nodes": [
      {"id": "a", "type": "test-echo"}, {"id": "p", "type": "vendor-thing", "version": "1.0.2"},
      {"id": "z", "type": "test-echo"}]})");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "plugin");
  EXPECT_FALSE(runtime::IsRunning());
  EXPECT_TRUE(close.WaitFor(1));
  // CloseAll has to empty the table as well; otherwise a would remain known although the flow
  // never started.
  EXPECT_TRUE(runtime::GetNodeMap().empty());
  // The "wires" notice reaches the tap on its own subscription, maybe after the close notice.
  ASSERT_TRUE(wires.WaitFor(1));
  EXPECT_FALSE(wires.WaitFor(2, std::chrono::milliseconds(200)));
  EXPECT_EQ(Created(wires), std::vector<std::string>{"a"});
}

// Five nodes fail on the id: "a.b", "x*", ">", the empty one and the missing one, which the parser
// leaves empty. Two fail on the type, "test echo" with its space and "test.>" with its wildcard.
// That makes the 7 error lines counted below, and only "ok" is created.
TEST_F(ServiceTest, NodesWithIdsOrTypesUnfitForSubjectsAreLeftOut) {
  Tap wires("wires");
  LogCapture log;
  auto r = Run("badids", R"({"nodes": [
      {"id": "a.b", "type": "test-echo"}, {"id": "x*", "type": "test-echo"}, {"id": ">", "type": "test-echo"},
      {"id": "", "type": "test-echo"}, {"type": "test-echo"}, {"id": "t", "type": "test echo"},
      {"id": "u", "type": "test.>"}, {"id": "ok", "type": "test-echo"}]})");
  // Nodes that are left out do not fail the run.
  ASSERT_TRUE(r.has_value()) << r.error().text;
  ASSERT_TRUE(wires.WaitFor(1));
  EXPECT_FALSE(wires.WaitFor(2, std::chrono::milliseconds(200)));
  EXPECT_EQ(Created(wires), std::vector<std::string>{"ok"});
  int errors = 0;
  for (const auto& l : log.Lines()) errors += l.level == runtime::LogLevel::Error;
  EXPECT_EQ(errors, 7);
}

// Of the two variables named g the later one wins. A flow variable whose scopeId is the running
// flow's id, "vars", is found under "Flow", and one with "sub1" under "Flow.sub1". The scope
// "Robot" belongs to no table, so that variable is dropped without failing the run.
TEST_F(ServiceTest, VariablesLandInTheirTables) {
  auto r = Run("vars", R"({"nodes": [], "variables": [
      {"name": "g", "type": "String", "scope": "Global", "scopeId": "", "value": "one"},
      {"name": "g", "type": "String", "scope": "Global", "scopeId": "", "value": "two"},
      {"name": "f", "type": "Integer", "scope": "Flow", "scopeId": "vars", "value": 7},
      {"name": "s", "type": "Boolean", "scope": "Flow", "scopeId": "sub1", "value": true},
      {"name": "o", "type": "String", "scope": "Robot", "scopeId": "vars", "value": "dropped"}]})");
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(runtime::GetVariable("Global", "g")->GetValue(), "two");
  EXPECT_EQ(runtime::GetVariable("Flow", "f")->GetIntValue().value_or(0), 7);
  EXPECT_EQ(runtime::GetVariable("Flow.sub1", "s")->GetBoolValue().value_or(false), true);
  // A variable of sub1 must not show up in the main flow's table, nor the dropped one in either of
  // the two tables asked here.
  EXPECT_EQ(runtime::GetVariable("Flow", "s"), nullptr);
  EXPECT_EQ(runtime::GetVariable("Flow", "o"), nullptr);
  EXPECT_EQ(runtime::GetVariable("Global", "o"), nullptr);
}

TEST_F(ServiceTest, EveryRunStartsWithAnEmptyCatchingSet) {
  ASSERT_TRUE(Run("catch1", R"({"nodes": []})").has_value());
  // Added from outside, since a flow without nodes adds nothing to the set itself.
  svc_.AddCatchingNode("x");
  EXPECT_TRUE(svc_.IsCatching("x"));
  EXPECT_EQ(svc_.GetCatchingNodes(), std::set<std::string>{"x"});
  ASSERT_TRUE(svc_.StopFlow({}).has_value());
  EXPECT_TRUE(svc_.IsCatching("x"));  // a stop leaves it
  ASSERT_TRUE(Run("catch2", R"({"nodes": []})").has_value());
  // The set is emptied by the second run, after its flow has been fetched, and not by the stop
  // before it.
  EXPECT_FALSE(svc_.IsCatching("x"));
  EXPECT_TRUE(svc_.GetCatchingNodes().empty());
}

// The creation request carries the node's configuration as the factory reads it: members sorted, numbers as
// 64-bit floats in Go's form (a whole number beyond 64 bits and one below a float's range rounded, as the
// flow file's reader gives them; a negative zero stays negative), a repeated key's last value.
TEST_F(ServiceTest, TheCreationRequestCarriesTheConfigurationAsTheFileReaderGivesIt) {
  // A creation request goes out on the subject that is the node's type, so this tap receives the
  // very text that the factory gets.
  Tap requests("test-echo");
  auto r = Run("numbers", R"({"nodes": [{"id": "num", "type": "test-echo", "wires": [[]],
      "model": {"name": "N", "version": "0.0"}, "u": 12345678901234567890, "big": 99999999999999999999,
      "tiny": 1e-400, "small": 1e-7, "dup": 1, "dup": 2, "neg": -0.0, "b": "<&>", "Z": [1.0, 2.50, {"k": 3}]}]})");
  ASSERT_TRUE(r.has_value()) << r.error().text;
  ASSERT_TRUE(requests.WaitFor(1));
  // The whole text is compared, so member order and number form count too. "id" has become "guid",
  // while "type", "wires" and "model" are gone. 12345678901234567890 has more digits than a 64-bit
  // float can hold and comes back as the nearest one, in its shortest digits filled up with zeros;
  // 2.50 loses its last zero.
  EXPECT_EQ(
      requests.Data()[0],
      R"({"Z":[1,2.5,{"k":3}],"b":"\u003c\u0026\u003e","big":100000000000000000000,"dup":2,"guid":"num",)"
      R"("neg":-0,"small":1e-7,"tiny":0,"u":12345678901234567000})");
  auto node = svc_.GetNodeByID("num");
  ASSERT_TRUE(node.has_value());
  // The merged document follows the same rule for repeated keys, so the scope queries and the
  // created node agree on the value 2.
  EXPECT_EQ(nlohmann::json::parse(*node)["dup"], 2);
}

// What the flow file's reader refuses ends the run with the reader's error, not as a failed download, and
// nothing is created; a subflow that cannot be read fails the merge.
TEST_F(ServiceTest, AFlowBeyondTheReadersBoundsIsRefusedWithItsError) {
  // 600 arrays inside the three outer levels make 603, beyond the limit of 512, although the
  // brackets are balanced.
  std::string deep = R"({"nodes": [{"id": "d", "type": "test-echo", "x": )" + std::string(600, '[') +
                     std::string(600, ']') + "}]}";
  struct Case {
    std::string name;
    std::string text;
    std::string error;
  } cases[] = {
      {"deep", deep, "json: exceeded max depth"},
      {"overflow", R"({"nodes": [{"id": "o", "type": "test-echo", "x": 1e400}]})",
       "json: [json.exception.out_of_range.406] number overflow parsing '1e400'"},
  };
  // The error has to come back word for word: RunFlow returns the reader's failure unchanged and
  // does not replace it with "failed".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tap wires("wires");
    auto r = Run(c.name, c.text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, c.error);
    EXPECT_FALSE(runtime::IsRunning());
    EXPECT_FALSE(wires.WaitFor(1, std::chrono::milliseconds(200)));
  }

  LogCapture log;
  // The deep text is now the subflow, while the main flow that names it is shallow. The failure
  // therefore happens inside the merge and is answered as "failed", with the reader's error at the
  // end of the console line.
  CloudEnvironment::Serve("flows/deepsub/subflows/s.flow", deep);
  auto r = Run(
      "deepsub",
      R"({"nodes": [{"id": "s", "subflow": "${API}/v1/flows.files.get?path=flows/deepsub/subflows/s.flow"}]})");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "failed");
  EXPECT_NE(log.Plain().find(": json: exceeded max depth\n"), std::string::npos) << log.Plain();
}

// Any word outside the three known ones, the empty one included, gives a failure with the text
// "unknown" and not a success.
TEST(NewErrorTest, KnownWordsAndUnknown) {
  struct Case {
    const char* word;
    const char* text;
  } cases[] = {
      {"busy", "busy"}, {"failed", "failed"}, {"plugin", "plugin"}, {"other", "unknown"}, {"", "unknown"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(NewError(c.word).text, c.text);
  }
}

}  // namespace
}  // namespace kv::flow
