#include "messaging/subject.h"

#include <gtest/gtest.h>

namespace kv::messaging {
namespace {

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

}  // namespace
}  // namespace kv::messaging
