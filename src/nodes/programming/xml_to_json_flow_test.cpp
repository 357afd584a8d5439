// The XML to JSON node in real flow runs over a bus: documents the converter cannot read fail as parse
// errors instead of giving an empty value, and an expression as its input sees texts as UTF-16 code units
// and ends when the flow stops.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "nodes/programming/xml_to_json.h"
#include "runtime/compress.h"
#include "runtime/handler.h"
#include "runtime/node.h"
#include "runtime/runstate.h"
#include "runtime/testing/test_nodes.h"

namespace kv::nodes::programming {
namespace {

using namespace std::chrono;
using nlohmann::json;
using runtime::testing::LogCapture;
using runtime::testing::Tap;

// Starts one bus for the whole test program and sends messages to registered nodes through it. The
// tests set up their Taps before emitting, so that no output or error is missed, then wait with a
// time limit for what should arrive. The fixture opens a run before each test and stops it
// afterwards; the stop test also ends and restarts the run itself. GoogleTest owns the environment
// object and deletes it.
[[maybe_unused]] ::testing::Environment* const xml_to_json_flow_bus =
    ::testing::AddGlobalTestEnvironment(new runtime::testing::BusEnvironment);

// SetUp calls this before each test, but the node type is registered for the whole process, so the
// flag lets only the first call through.
void RegisterXmlToJsonTypesOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    runtime::RegisterNode("Core.Programming.XmlToJson", runtime::MakeFactory<XmlToJsonNode>());
  });
}

json Config(const std::string& guid, json in, bool lenient = false) {
  return {{"guid", guid},
          {"name", guid},
          {"ContinueOnError", lenient},
          {"InXml", std::move(in)},
          {"OutJson", {{"name", "out"}, {"scope", "Message"}}}};
}

// For the scope "Message" the name is a member of the message; for "JS" it is the expression
// itself.
json Ref(const std::string& name, const std::string& scope) { return {{"name", name}, {"scope", scope}}; }

// Call it only after WaitFor has succeeded, since at(0) throws when nothing has arrived. Data that
// does not decompress records a test failure and gives null, so the caller's comparison fails too
// and nothing crashes.
json First(Tap& tap) {
  auto plain = runtime::Decompress(tap.Data().at(0));
  EXPECT_TRUE(plain);
  return plain ? json::parse(*plain, nullptr, false) : json();
}

class XmlToJsonFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The type has to be known before a test adds a node of it.
    RegisterXmlToJsonTypesOnce();
    runtime::Start();
  }
  void TearDown() override { runtime::Stop(); }
  LogCapture log_;  // the run state and the handlers write their console lines here
};

TEST_F(XmlToJsonFlowTest, DocumentsTheConverterCannotReadFailAsParseErrors) {
  std::string deep;
  // One level more than the 1000 that still convert. Each "<d>" has three characters, so the
  // 1001st opening tag ends at column 1001 * 3 = 3003, the column in the expected message.
  for (int i = 0; i < 1001; ++i) deep += "<d>";
  deep += "x";
  for (int i = 0; i < 1001; ++i) deep += "</d>";
  struct Case {
    std::string guid, xml, message;
  } cases[] = {
      {"x2jf-text", "hello <a>1</a>", "XML parse error: text before the root element at line 1, column 0"},
      {"x2jf-deep", deep, "XML parse error: nesting too deep at line 1, column 3003"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.guid);
    // Both outcomes are tapped, the error route and the node behind the output port, so a failure
    // that also sent something on would be seen.
    Tap errors("Error." + c.guid), out(c.guid + "-out.OnMessage");
    runtime::AddNode("Core.Programming.XmlToJson", c.guid, {{c.guid + "-out"}},
                     Config(c.guid, Ref("xml", "Message")));
    ASSERT_TRUE(runtime::EmitInput(c.guid, json{{"id", "m"}, {"xml", c.xml}}));
    ASSERT_TRUE(errors.WaitFor(1, seconds(10)));
    json e = First(errors)["payload"]["error"];
    EXPECT_EQ(e["type"], "Core.ErrInternal");
    EXPECT_EQ(e["message"], c.message);
    // The output is checked only after the error has been both routed and logged, which gives a
    // wrongly sent value time to show up.
    ASSERT_TRUE(log_.WaitFor(c.guid + " on message failed: " + c.message));
    EXPECT_TRUE(out.Data().empty()) << "no empty value goes on";

    // With ContinueOnError the input passes on unchanged.
    const std::string lenient = c.guid + "-l";
    // The second node has its own guid and output, so nothing from the strict node can reach this
    // tap.
    Tap passed(lenient + "-out.OnMessage");
    runtime::AddNode("Core.Programming.XmlToJson", lenient, {{lenient + "-out"}},
                     Config(lenient, Ref("xml", "Message"), true));
    ASSERT_TRUE(runtime::EmitInput(lenient, json{{"id", "m"}, {"xml", c.xml}}));
    ASSERT_TRUE(passed.WaitFor(1, seconds(10)));
    // Comparing the whole message also proves that no "out" member was added.
    EXPECT_EQ(First(passed), (json{{"id", "m"}, {"xml", c.xml}}));
  }
}

TEST_F(XmlToJsonFlowTest, AnExpressionSeesTextsAsUtf16CodeUnits) {
  Tap out("x2jf-utf-out.OnMessage"), errors("Error.x2jf-utf");
  // The expression builds an XML text with one element per string operation, so a single
  // conversion shows all four results.
  std::string expr =
      "'<a><n>' + msg.s.length + '</n><c>' + msg.s.charCodeAt(0) + '</c><l>' + msg.s.charAt(0) + '</l><s>' + "
      "msg.s "
      "+ '</s></a>'";
  runtime::AddNode("Core.Programming.XmlToJson", "x2jf-utf", {{"x2jf-utf-out"}},
                   Config("x2jf-utf", Ref(expr, "JS")));
  const std::string grin = "\xF0\x9F\x98\x80";  // U+1F600, two code units
  ASSERT_TRUE(runtime::EmitInput("x2jf-utf", json{{"id", "m"}, {"s", grin}}));
  ASSERT_TRUE(out.WaitFor(1, seconds(10)));
  // U+1F600 is the pair D83D DE00: its length is 2 and charCodeAt(0) is 0xD83D = 55357. charAt(0)
  // is half of the pair, which UTF-8 cannot hold, so it arrives as U+FFFD (EF BF BD); the whole
  // text survives unharmed.
  EXPECT_EQ(First(out)["out"],
            (json{{"a", {{"n", "2"}, {"c", "55357"}, {"l", "\xEF\xBF\xBD"}, {"s", grin}}}}));
  EXPECT_TRUE(errors.Data().empty());
}

TEST_F(XmlToJsonFlowTest, AFlowStopEndsAnEndlessExpression) {
  Tap errors("Error.x2jf-spin");
  runtime::AddNode("Core.Programming.XmlToJson", "x2jf-spin", {{"x2jf-spin-out"}},
                   Config("x2jf-spin", Ref("for (;;) {}", "JS")));
  ASSERT_TRUE(runtime::EmitInput("x2jf-spin", json{{"id", "m"}}));
  // Stopping before the node has begun would test nothing, so the start line is awaited first.
  ASSERT_TRUE(log_.WaitFor("x2jf-spin on message started", seconds(10)));
  runtime::Stop();
  // The failure is logged; its flow has stopped, so it is not routed to catch nodes any more.
  ASSERT_TRUE(log_.WaitFor("x2jf-spin on message failed: RangeError: execution timeout", seconds(10)));
  EXPECT_TRUE(errors.Data().empty());

  // The next run evaluates expressions again.
  Tap out("x2jf-next-out.OnMessage");
  // This node is added while no run is active and must work once Start follows.
  runtime::AddNode("Core.Programming.XmlToJson", "x2jf-next", {{"x2jf-next-out"}},
                   Config("x2jf-next", Ref("'<a>' + (1 + 1) + '</a>'", "JS")));
  runtime::Start();
  ASSERT_TRUE(runtime::EmitInput("x2jf-next", json{{"id", "m"}}));
  ASSERT_TRUE(out.WaitFor(1, seconds(10)));
  // The parentheses add the numbers first; plain concatenation would have given "11".
  EXPECT_EQ(First(out)["out"], (json{{"a", "2"}}));
}

}  // namespace
}  // namespace kv::nodes::programming
