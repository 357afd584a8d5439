// The flow-log node: the text it makes of values of every kind, the cloud log record and the file log
// line at the level's severity, and its refusals.
#include "nodes/flow/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "logging/filelog/filelog.h"
#include "nodes/flow/test_run.h"

namespace kv::nodes::flow {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs flow-log nodes, built directly or placed in a running flow, and compares what they write
// with what they should. Cloud records are read from a recording pusher, and file lines are read
// back from a directory under TMPDIR. The file log is set up once for the suite and its files are
// not emptied between cases, so the checks search for text particular to a case instead of
// comparing whole files. The pusher is replaced for each LogNodeTest and cleared for each case, so
// record counts start at zero.
fs::path LogDir() { return fs::path(std::getenv("TMPDIR")) / "flowlogs"; }

// Everything written so far to the files of one severity ("INFO", "WARNING", "ERROR").
std::string FileLog(std::string_view severity) {
  // Lines still held in memory have to reach the files before they are read.
  logging::filelog::Flush();
  std::string all;
  // Iterating over a directory that does not exist would throw, so this case reads as an empty
  // log.
  if (!fs::exists(LogDir())) return all;
  for (const auto& e : fs::recursive_directory_iterator(LogDir())) {
    // The severity is matched as a suffix with its dots, such as ".INFO.txt", whatever comes
    // before it in the name.
    if (!e.is_regular_file() || !e.path().filename().string().ends_with("." + std::string(severity) + ".txt"))
      continue;
    // Binary mode keeps the CR LF line ends that the search below relies on, also where text mode
    // would turn them into LF.
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    all += ss.str();
  }
  return all;
}

std::vector<json> LogRecords(runtime::testing::RecordingPusher& p) {
  std::vector<json> out;
  for (const auto& e : p.Events())
    if (e.value("type", "") == "log") out.push_back(e);
  return out;
}

class LogNodeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fs::create_directories(LogDir());
    logging::filelog::SetLogDir(LogDir().string());
  }
  void SetUp() override {
    pusher_ = std::make_shared<runtime::testing::RecordingPusher>();
    runtime::SetEventPusher(pusher_);
  }
  // The pusher is global to the runtime, so it is taken out again before the next test.
  void TearDown() override { runtime::SetEventPusher(nullptr); }

  std::shared_ptr<runtime::testing::RecordingPusher> pusher_;
};

TEST_F(LogNodeTest, LogsTheValueToTheCloudAndToTheFileLogAtTheLevelsSeverity) {
  struct Case {
    std::string name;
    std::string msg;
    runtime::Var in;
    std::string level;
    std::string text;      // the logged text
    std::string severity;  // the file that holds it and every lower one; "" for none
  } cases[] = {
      {"big number", R"({"v":1234567})", {"v", "Message"}, "warn", "1.234567e+06", "WARNING"},
      {"fatal level", R"({"v":"abc-fatal"})", {"v", "Message"}, "fatal", "abc-fatal", ""},
      {"object", R"({"v":{"b":1,"a":"x"}})", {"v", "Message"}, "info", "map[a:x b:1]", "INFO"},
      {"list at debug",
       R"({"v":[1,"debug-t",null,true]})",
       {"v", "Message"},
       "debug",
       "[1 debug-t <nil> true]",
       "INFO"},
      {"literal at trace", "{}", {"trace-literal", "Custom"}, "trace", "trace-literal", "INFO"},
      {"error level", R"({"v":0.0000125})", {"v", "Message"}, "error", "1.25e-05", "ERROR"},
  };
  const std::vector<std::string> order = {"INFO", "WARNING", "ERROR"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pusher_->Clear();
    // ContinueOnError is false, so a failure shows as an error; with true it could look like the
    // expected empty output.
    LogNode node(LogConfig{{"lg", "lg", 0, 0, false, ""}, c.in, c.level});
    auto r = node.OnMessage({}, c.msg);
    ASSERT_TRUE(r) << r.error().Message;
    EXPECT_TRUE(r->is_none()) << "the input passes on";
    auto records = LogRecords(*pusher_);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["level"], c.level);
    EXPECT_EQ(records[0]["text"], c.text);
    // Each file line ends in CR LF after a 19-byte header.
    const std::string line = " ] " + c.text + "\r\n";
    // True while the current file should hold the line. For "warn" it holds for INFO and WARNING
    // and turns false before ERROR; for "fatal" the severity is empty, so it is false for all
    // three files.
    bool below = !c.severity.empty();
    for (const auto& s : order) {
      EXPECT_EQ(FileLog(s).find(line) != std::string::npos, below) << s;
      if (s == c.severity) below = false;
    }
  }
}

TEST_F(LogNodeTest, RefusesAMissingLevelAndAValueThatCannotBeRead) {
  struct Case {
    std::string name;
    std::string level;
    runtime::Var in;
    bool continue_on_error;
    std::string want;  // "code|message", or "" when the input passes on
  } cases[] = {
      {"no level", "_", {"v", "Message"}, false, "Core.Flow.Log.ErrLevel|Log level must be selected"},
      {"empty level", "", {"v", "Message"}, false, "Core.Flow.Log.ErrLevel|Log level must be selected"},
      {"no level, go on", "_", {"v", "Message"}, true, ""},
      {"missing value",
       "info",
       {"nothere", "Message"},
       false,
       "Core.ErrMsgObject|Message object (msg.nothere) does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pusher_->Clear();
    LogNode node(LogConfig{{"lg", "lg", 0, 0, c.continue_on_error, ""}, c.in, c.level});
    // The message carries a readable value in every case, so a line written by mistake would
    // contain "refused-text".
    auto r = node.OnMessage({}, R"({"v":"refused-text"})");
    EXPECT_TRUE(LogRecords(*pusher_).empty()) << "nothing is logged";
    if (c.want.empty()) {
      // ContinueOnError drops the level failure, leaving an empty reply and still no record.
      ASSERT_TRUE(r);
      EXPECT_TRUE(r->is_none());
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Code + "|" + r.error().Message, c.want);
  }
  // Looking in INFO is enough, since that file also receives the lines of the higher severities.
  EXPECT_EQ(FileLog("INFO").find("refused-text"), std::string::npos);
  LogNode node(LogConfig{{"lg", "lg", 0, 0, true, ""}, runtime::Var{"v", "Message"}, "info"});
  // A message that does not decode fails even though ContinueOnError is true here.
  EXPECT_EQ(node.OnMessage({}, "not json").error().Code, "Core.Flow.Log.ErrOnMessage");
}

TEST(LogFactoryTest, RefusesAConfigurationThatDoesNotDecode) {
  runtime::WorkerFactory<LogNode> f;
  // OptLevel is a number where the configuration holds a string, so decoding fails before a node
  // exists.
  auto r = f.OnCreate({}, R"({"guid":"l","OptLevel":3})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Code, "Core.Flow.Log.ErrOnCreate");
  EXPECT_EQ(r.error().Message, "Config parse error");
}

using LogFlowTest = testing::FlowRunTest;

TEST_F(LogFlowTest, AFlowLogNodeInARunLogsAndPassesTheMessageOn) {
  testing::Target after("log-after");
  Run("log-run", {{{"id", "lgr"},
                   {"name", "lgr"},
                   {"type", "flow-log"},
                   {"wires", {{"log-after"}}},
                   {"InText", {{"name", "who"}, {"scope", "Message"}}},
                   {"OptLevel", "info"}}});
  Send("lgr", {{"id", "r1"}, {"who", "in-a-run"}});
  // Delivery is asynchronous; asserting the wait also keeps Messages()[0] from being read on an
  // empty list.
  ASSERT_TRUE(after.WaitFor(1));
  EXPECT_EQ(after.Messages()[0], (json{{"id", "r1"}, {"who", "in-a-run"}}));
  // The record is awaited separately, so the test assumes no order between it and the message
  // passed on.
  EXPECT_TRUE(pusher_->WaitFor(
      [](const json& e) { return e.value("type", "") == "log" && e.value("text", "") == "in-a-run"; }));
}

}  // namespace
}  // namespace kv::nodes::flow
