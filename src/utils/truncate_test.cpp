#include "utils/truncate.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "json/writer.h"

namespace kv::utils {
namespace {

// An event record whose "payload" member is the given JSON text.
std::string Event(const std::string& payload) {
  return R"({"type":"error","nodeid":"n1","payload":)" + json::Quote(payload) + R"(,"timestamp":1})";
}

std::string PayloadOf(const std::string& message) {
  return nlohmann::json::parse(message).at("payload").get<std::string>();
}

std::string Cut(std::string message, std::size_t field, std::size_t packet, std::string_view name) {
  Push p{std::move(message)};
  p.Truncate(field, packet, name);
  return p.Message;
}

TEST(TruncateTest, WorkedExample) {
  std::string msg = Event(R"({"a":")" + std::string(5000, 'x') + R"("})");
  std::string out = Cut(msg, 64, 4096, "payload");
  std::string payload = PayloadOf(out);
  EXPECT_EQ(payload, R"({"a":")" + std::string(63, 'x') + R"(...+4.9 kB more"})");
  EXPECT_EQ(payload.size(), 86u);
  // The other members of the event keep their text and place.
  EXPECT_EQ(out.substr(0, 40), msg.substr(0, 40));
  EXPECT_TRUE(out.ends_with(R"(,"timestamp":1})"));
}

TEST(TruncateTest, PacketLimitIsInclusive) {
  // {"a":"xxx..."} has 8 bytes around the letters.
  std::string at = R"({"a":")" + std::string(4096 - 8, 'x') + R"("})";
  std::string over = R"({"a":")" + std::string(4097 - 8, 'x') + R"("})";
  ASSERT_EQ(at.size(), 4096u);
  EXPECT_EQ(Cut(Event(at), 64, 4096, "payload"), Event(at));
  EXPECT_NE(Cut(Event(over), 64, 4096, "payload"), Event(over));
}

TEST(TruncateTest, MembersUpToFieldLimitPlusNotePlusFiveStayWhole) {
  // 60 members: the longest is 82 bytes of JSON text (80 letters and quotes): never cut.
  std::string obj = "{";
  for (int i = 0; i < 60; ++i)
    obj += (i ? ",\"" : "\"") + std::to_string(100 + i) + "\":\"" + std::string(80, 'q') + "\"";
  obj += "}";
  ASSERT_GT(obj.size(), 4096u);
  EXPECT_EQ(Cut(Event(obj), 64, 4096, "payload"), Event(obj));
  // One member of 83 bytes is the first cut, with the note "...+19 B more".
  std::string longer = obj;
  longer.replace(longer.find(std::string(80, 'q')), 80, std::string(81, 'q'));
  std::string payload = PayloadOf(Cut(Event(longer), 64, 4096, "payload"));
  EXPECT_NE(payload.find("\"100\":\"" + std::string(63, 'q') + "...+19 B more\""), std::string::npos)
      << payload;
}

TEST(TruncateTest, LongestFirstUntilItFits) {
  std::string a(3000, 'a'), b(3000, 'b'), c(3000, 'c');
  std::string payload = R"({"a":")" + a + R"(","b":")" + b + R"(","c":")" + c + R"("})";
  auto got = nlohmann::json::parse(PayloadOf(Cut(Event(payload), 64, 4096, "payload")));
  EXPECT_EQ(got["a"], std::string(63, 'a') + "...+2.9 kB more");
  EXPECT_EQ(got["b"], std::string(63, 'b') + "...+2.9 kB more");
  EXPECT_EQ(got["c"], c);
}

TEST(TruncateTest, NonTextMemberBecomesTextOfItsFirstBytes) {
  std::string arr = "[";
  for (int i = 0; i < 1500; ++i) arr += (i ? "," : "") + std::to_string(i);
  arr += "]";
  std::string payload = R"({"n":)" + arr + R"(,"k":1})";
  auto got = nlohmann::json::parse(PayloadOf(Cut(Event(payload), 64, 4096, "payload")));
  ASSERT_TRUE(got["n"].is_string());
  EXPECT_EQ(got["n"].get<std::string>().substr(0, 64), arr.substr(0, 64));
  EXPECT_EQ(got["k"], 1);
}

TEST(TruncateTest, LeavesUnreadableOrMissingTargetsAlone) {
  struct Case {
    const char* name;
    std::string message;
    std::string_view field;
  } cases[] = {
      {"log record without payload", R"({"type":"log","text":")" + std::string(6000, 't') + R"("})",
       "payload"},
      {"payload not JSON", Event(std::string(6000, '{')), "payload"},
      {"payload an array", Event("[\"" + std::string(6000, 'x') + "\"]"), "payload"},
      {"payload an empty object with padding", Event("{" + std::string(6000, ' ') + "}"), "payload"},
      {"message not JSON", std::string(6000, 'z'), "payload"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Cut(c.message, 64, 4096, c.field), c.message);
  }
}

TEST(TruncateTest, EscapesThatGrowACutMemberDoNotLoop) {
  // Every quote in the content is written \" and grows to \\\" when the cut text is quoted again, so a
  // cut member can come out longer than it was. It is never cut a second time.
  std::string quotes;
  for (int i = 0; i < 400; ++i) quotes += "\\\"";
  std::string payload = R"({"a":")" + quotes + R"(","b":")" + quotes + R"("})";
  std::string out = Cut(Event(payload), 400, 500, "payload");
  auto got = nlohmann::json::parse(PayloadOf(out));
  EXPECT_TRUE(got["a"].get<std::string>().ends_with(" more"));
  EXPECT_TRUE(got["b"].get<std::string>().ends_with(" more"));
}

TEST(TruncateTest, NeverSplitsAUtf8Sequence) {
  std::string e = "\xC3\xA9";  // é, two bytes
  std::string text;
  for (int i = 0; i < 3000; ++i) text += e;
  // Content starts at byte 1 of the JSON text; byte 64 is the second byte of an é, so the cut backs off.
  std::string payload = R"({"a":")" + text + R"("})";
  auto got = nlohmann::json::parse(PayloadOf(Cut(Event(payload), 64, 4096, "payload")));
  std::string a = got["a"];
  EXPECT_EQ(a, std::string(text.substr(0, 62)) + "...+5.9 kB more");
}

TEST(TruncateTest, WholeMessageWithoutFieldName) {
  std::string err =
      R"({"message":")" + std::string(300, 'm') + R"(","source":{"id":"n1","name":"x"},"type":"T"})";
  Push p{err};
  p.Truncate(127, 255, "");
  auto got = nlohmann::json::parse(p.Message);
  EXPECT_EQ(got["message"], std::string(126, 'm') + "...+175 B more");
  EXPECT_EQ(got["type"], "T");
  std::string small = R"({"message":"short","type":"T"})";
  Push q{small};
  q.Truncate(127, 255, "");
  EXPECT_EQ(q.Message, small);
}

}  // namespace
}  // namespace kv::utils
