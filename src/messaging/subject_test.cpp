/*
 * Checks how bus subjects are split into a node id and a method, and which node ids and subjects
 * are accepted for publishing and for subscribing. Tables pin chosen cases on both sides of the
 * length limits. A last test feeds random short strings to the checks and to a slower reference
 * written here, and wants the same verdict from both. The reference shares only the length limit
 * with the code it is compared to, so a slip in either shows up as a disagreement.
 */
#include "messaging/subject.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace kv::messaging {
namespace {

// A first token of exactly "Error" gives an empty guid and the method "OnMessage"; "Errors.x"
// shows that a longer token with the same start is split as usual. Tokens after the second are
// dropped, and a subject without a dot leaves the method empty.
TEST(ParseSubjectTest, SplitsNodeSubjects) {
  struct Case {
    std::string_view subject, guid, method;
  } cases[] = {
      {"Error.abc", "", "OnMessage"},      {"Error.abc.more", "", "OnMessage"},
      {"n1.OnMessage", "n1", "OnMessage"}, {"n1.OnMessage.more.parts", "n1", "OnMessage"},
      {"n1.OnClose", "n1", "OnClose"},     {"n1.Whatever", "n1", "Whatever"},
      {"Errors.x", "Errors", "x"},         {"solo", "solo", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    NodeSubject s = ParseSubject(c.subject);
    EXPECT_EQ(s.guid, c.guid);
    EXPECT_EQ(s.method, c.method);
  }
}

// An id has to fit into one subject token, so dots, wildcards, blanks and control bytes are
// refused. The last two cases sit on the limit: kMaxNodeIdLength bytes pass, one more fails.
TEST(SubjectCheckTest, NodeIdsArePlainTokens) {
  struct Case {
    std::string id;
    bool ok;
  } cases[] = {
      {"6f1c7a2e-3b1d-4c8e-9f00-0a1b2c3d4e5f", true},
      {"n1", true},
      {"", false},
      {"a.b", false},
      {"a b", false},
      {"*", false},
      {">", false},
      {"a>", false},
      {"tab\there", false},
      {"new\nline", false},
      {"del\x7f", false},
      {std::string(kMaxNodeIdLength, 'x'), true},
      {std::string(kMaxNodeIdLength + 1, 'x'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(ValidNodeId(c.id), c.ok);
  }
}

// Wildcards separate the two checks: ">" as the last token or "*" as a whole token can be
// subscribed to but not published on, while ">.x" fails both. The line break case matters because
// the NATS protocol is made of text lines: a break inside a subject would end the command and
// start another.
TEST(SubjectCheckTest, PublishAndSubscribeSubjects) {
  struct Case {
    std::string subject;
    bool publish, subscribe;
  } cases[] = {
      {"Core.Flow.Begin", true, true},
      {"n1.OnMessage", true, true},
      {"_INBOX.abc.1", true, true},
      {"n1.>", false, true},
      {"n1.*.x", false, true},
      {">", false, true},
      {">.x", false, false},
      {"a..b", false, false},
      {".a", false, false},
      {"a.", false, false},
      {"a b", false, false},
      {"a\r\nPUB x 1", false, false},
      {"", false, false},
      {std::string(kMaxSubjectLength, 'x'), true, true},
      {std::string(kMaxSubjectLength + 1, 'x'), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    EXPECT_EQ(ValidPublishSubject(c.subject), c.publish);
    EXPECT_EQ(ValidSubscribeSubject(c.subject), c.subscribe);
  }
}

// The checks as first written, token by token: the one-pass checks must agree with them on every subject.
bool ReferenceValid(std::string_view subject, bool wildcards) {
  // The byte is unsigned so that values from 0x80 up count as plain; as negative chars they would
  // fail the first comparison.
  auto plain_byte = [](unsigned char c) { return c > 0x20 && c != 0x7f && c != '.' && c != '*' && c != '>'; };
  auto plain_token = [&](std::string_view t) {
    if (t.empty()) return false;
    for (unsigned char c : t)
      if (!plain_byte(c)) return false;
    return true;
  };
  if (subject.empty() || subject.size() > kMaxSubjectLength) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = subject.find('.', start);
    // For "a..b" the second round starts at 2 and finds the dot at 2, so the token is empty and is
    // refused.
    std::string_view token = subject.substr(start, dot == std::string_view::npos ? dot : dot - start);
    bool last = dot == std::string_view::npos;
    if (!(plain_token(token) || (wildcards && (token == "*" || (last && token == ">"))))) return false;
    if (last) return true;
    start = dot + 1;
  }
}

TEST(SubjectCheckTest, AgreesWithTheTokenByTokenCheck) {
  const char alphabet[] = {'a', 'B', '9', '.', '*', '>', ' ', '\t', '\x7f', '\0', '\x80', '_', '-'};
  // The fixed seed gives the same strings on every run, so a mismatch can be reproduced.
  std::mt19937 rng(4222);
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    // Lengths run from 0 to 9. The alphabet has no terminator, so sizeof gives its 13 choices, the
    // NUL byte being one of them.
    for (int n = static_cast<int>(rng() % 10); n > 0; --n) s += alphabet[rng() % sizeof alphabet];
    SCOPED_TRACE(testing::PrintToString(s));
    EXPECT_EQ(ValidPublishSubject(s), ReferenceValid(s, false));
    EXPECT_EQ(ValidSubscribeSubject(s), ReferenceValid(s, true));
  }
}

}  // namespace
}  // namespace kv::messaging
