// Error data and event records without a bus: what is pushed and in which form.
#include "runtime/events.h"

#include <gtest/gtest.h>

#include <cmath>

#include "logging/diag_log.h"
#include "runtime/compress.h"
#include "runtime/log.h"
#include "runtime/testing/test_nodes.h"

namespace kv::runtime {
namespace {

// Checks the exact text of error data and event records by installing a recording pusher in place
// of the real one. Each test calls the emitting functions and then reads back, in order, what the
// pusher received. The pusher and the diagnostic sink are process-wide, so the fixture sets both
// before a test and clears them after it.
class EventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pusher_ = std::make_shared<testing::RecordingPusher>();
    SetEventPusher(pusher_);
    logging::SetDiagSink([](std::string_view) {});
  }
  void TearDown() override {
    SetEventPusher(nullptr);
    logging::SetDiagSink(nullptr);
  }
  std::shared_ptr<testing::RecordingPusher> pusher_;
};

// Gives each field its own short value, so that an expected text shows where it ends up: Code "C"
// as "type", GUID "X" as the source's "id".
Error Failure(std::string payload) {
  Error e = NewError("C", "M");
  e.GUID = "X";
  e.Name = "N";
  e.Payload = std::move(payload);
  return e;
}

TEST_F(EventsTest, ErrorDataAddsTheErrorToTheInputMessage) {
  // Inputs that are not objects must give the same result as an empty message, and an "error"
  // already in the input is replaced. The large number keeps only its first 17 digits:
  // 12345678901234567890 comes back as 12345678901234567000.
  struct Case {
    const char* payload;
    const char* want;
  } cases[] = {
      {R"({"id":"I","a":1})",
       R"({"payload":{"a":1,"error":{"message":"M","source":{"id":"X","name":"N"},"type":"C"},"id":"I"}})"},
      {"null", R"({"payload":{"error":{"message":"M","source":{"id":"X","name":"N"},"type":"C"}}})"},
      {"", R"({"payload":{"error":{"message":"M","source":{"id":"X","name":"N"},"type":"C"}}})"},
      {"[1,2]", R"({"payload":{"error":{"message":"M","source":{"id":"X","name":"N"},"type":"C"}}})"},
      {R"("text")", R"({"payload":{"error":{"message":"M","source":{"id":"X","name":"N"},"type":"C"}}})"},
      {R"({"error":"old","n":12345678901234567890})",
       R"({"payload":{"error":{"message":"M","source":{"id":"X","name":"N"},"type":"C"},"n":12345678901234567000}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    auto ed = CreateErrorData(Failure(c.payload), false);
    ASSERT_TRUE(ed.has_value());
    EXPECT_EQ(ed->data, c.want);
    auto packed = CreateErrorData(Failure(c.payload), true);
    ASSERT_TRUE(packed.has_value());
    // Compares the decompressed text, so the test does not depend on the exact compressed bytes.
    EXPECT_EQ(*Decompress(packed->data), c.want);
  }
}

TEST_F(EventsTest, EmitErrorSendsTheErrorEventThenTheRecord) {
  ASSERT_TRUE(EmitError("X", Failure(R"({"id":"I","a":1})")));  // no bus: the publish only logs
  auto ev = pusher_->Events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0]["type"], "event");
  EXPECT_EQ(ev[0]["payload"], "error");
  EXPECT_EQ(ev[0]["nodeid"], "X");
  EXPECT_EQ(ev[1]["type"], "error");
  EXPECT_EQ(ev[1]["nodeid"], "X");
  EXPECT_EQ(ev[1]["payload"],
            R"({"a":1,"error":{"message":"M","source":{"id":"X","name":"N"},"type":"C"},"id":"I"})");
}

TEST_F(EventsTest, RecordsKeepTheirMemberOrder) {
  eventData e{"mid", "debug", "n1", "{\"a\":\"<\"}", 1700000000123, ""};
  EXPECT_EQ(
      e.ToJson(),
      R"({"messageId":"mid","type":"debug","nodeid":"n1","payload":"{\"a\":\"\u003c\"}","timestamp":1700000000123})");
  e.Error = "ab";
  EXPECT_TRUE(e.ToJson().ends_with(R"("timestamp":1700000000123,"error":"YWI="})"));
  logData l{"log", "info", "hello", 5};
  EXPECT_EQ(l.ToJson(), R"({"type":"log","level":"info","text":"hello","timestamp":5})");
}

TEST_F(EventsTest, FlowEventErrorDataIsCutAt255Bytes) {
  std::string small = R"({"message":"short","source":{"id":"a","name":"b"},"type":"T"})";
  ASSERT_TRUE(EmitFlowEvent("n1", "terminate", small));
  // The small object is 61 bytes and passes whole; this one is 456 bytes, over the 255 limit, so
  // its long member has to be cut.
  std::string big =
      R"({"message":")" + std::string(400, 'm') + R"(","source":{"id":"a","name":"b"},"type":"T"})";
  ASSERT_TRUE(EmitFlowEvent("n1", "terminate", big));
  ASSERT_TRUE(EmitFlowEvent("", "start"));
  auto ev = pusher_->Events();
  ASSERT_EQ(ev.size(), 3u);
  auto decode = [](const std::string& b64) {
    // Only the alphabet's values are needed; padding ends the text.
    static const std::string kA = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned v = 0;
    int bits = 0;
    for (char c : b64) {
      if (c == '=') break;
      v = (v << 6) | static_cast<unsigned>(kA.find(c));
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        out += static_cast<char>((v >> bits) & 0xff);
      }
    }
    return out;
  };
  EXPECT_EQ(decode(ev[0]["error"]), small);
  // Parsing succeeds only if the cut left valid JSON; the short "type" must survive it.
  auto cut = nlohmann::json::parse(decode(ev[1]["error"]));
  EXPECT_EQ(cut["message"], std::string(126, 'm') + "...+275 B more");
  EXPECT_EQ(cut["type"], "T");
  EXPECT_FALSE(ev[2].contains("error"));
  EXPECT_EQ(ev[2]["nodeid"], "");
  EXPECT_EQ(ev[2]["payload"], "start");
  // The bound lies in September 2020 in milliseconds, so a timestamp in seconds would fail here.
  EXPECT_GT(ev[2]["timestamp"].get<std::int64_t>(), 1600000000000);
}

TEST_F(EventsTest, DebugAndLogRecords) {
  ASSERT_TRUE(Debug("d1", "m-1", nlohmann::json{{"x", 1}}));
  // The explicit std::string selects the overload for message bytes; a bare literal could convert
  // to either parameter type.
  ASSERT_TRUE(Debug("d1", "m-2", std::string("raw")));
  ASSERT_TRUE(Log("warning", "careful"));
  auto ev = pusher_->Events();
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0]["type"], "debug");
  EXPECT_EQ(ev[0]["messageId"], "m-1");
  EXPECT_EQ(ev[0]["payload"], R"({"x":1})");
  EXPECT_EQ(ev[1]["payload"], "raw");
  // The timestamp is taken from the record itself, so this checks the other values and that no
  // further member is present.
  EXPECT_EQ(
      ev[2],
      (nlohmann::json{
          {"type", "log"}, {"level", "warning"}, {"text", "careful"}, {"timestamp", ev[2]["timestamp"]}}));

  testing::LogCapture logs;
  // NaN has no JSON form, so encoding fails before a record is built; the count below therefore
  // stays at 3.
  auto r = Debug("d1", "m-3", nlohmann::json(std::nan("")));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(logs.Plain(), "Log error: " + r.error().text);
  EXPECT_EQ(pusher_->Events().size(), 3u);
}

TEST_F(EventsTest, WithoutPusherEventsAreDroppedSilently) {
  SetEventPusher(nullptr);
  EXPECT_TRUE(EmitFlowEvent("n", "send"));
  EXPECT_TRUE(Log("info", "x"));
  EXPECT_TRUE(EmitError("n", Failure("{}")));
  // The fixture still holds the recorder after it was uninstalled, so it can show that nothing
  // reached it.
  EXPECT_TRUE(pusher_->Events().empty());
}

}  // namespace
}  // namespace kv::runtime
