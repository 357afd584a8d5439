// Subject syntax and the subscription index.
#include "messaging/broker/sublist.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "messaging/broker/subject.h"

namespace kv::messaging::broker {
namespace {

// A wildcard counts only as a whole token: "foo*" and "f>o.*x" are plain text and pass both
// checks, while "foo.*" passes only for subscribing. ">" must be the last token, and an empty
// token at either end or in the middle fails both.
TEST(Subject, Validity) {
  struct Case {
    std::string_view subject;
    bool subscribe, literal;
  } cases[] = {
      {"foo", true, true},         {"foo.bar", true, true},    {"foo.*", true, false},
      {"foo.>", true, false},      {">", true, false},         {"*", true, false},
      {"foo.>.bar", false, false}, {"foo..bar", false, false}, {".foo", false, false},
      {"foo.", false, false},      {"", false, false},         {"foo*", true, true},
      {"f>o.*x", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subject);
    EXPECT_EQ(IsValidSubscribeSubject(c.subject), c.subscribe);
    EXPECT_EQ(IsValidLiteralSubject(c.subject), c.literal);
  }
}

// Flattens a result into sorted strings so that comparisons don't depend on match order. Each
// queue group becomes one entry without its name: members 7 and 6 give "q:67".
std::vector<std::string> Sids(const MatchResult& r) {
  std::vector<std::string> out;
  for (auto* s : r.plain) out.push_back(s->sid);
  for (const auto& g : r.queues) {
    std::vector<std::string> members;
    for (auto* s : g) members.push_back(s->sid);
    std::sort(members.begin(), members.end());
    std::string joined = "q:";
    for (auto& m : members) joined += m;
    out.push_back(joined);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Sublist, MatchesLiteralsAndWildcards) {
  Sublist list;
  // The index is given pointers into this vector, so it is filled before the first Insert and must
  // not grow afterwards.
  std::vector<Subscription> subs = {
      {nullptr, "a.b.c", "", "1"},  {nullptr, "a.*.c", "", "2"},  {nullptr, "a.>", "", "3"},
      {nullptr, ">", "", "4"},      {nullptr, "*.b", "", "5"},    {nullptr, "a.b.c", "g", "6"},
      {nullptr, "a.*.*", "g", "7"}, {nullptr, "a.b.c", "h", "8"},
  };
  for (auto& s : subs) ASSERT_TRUE(list.Insert(&s));
  // "*" takes exactly one token and ">" at least one: "a.b.c" misses "*.b", and "a" misses "a.>",
  // leaving only sid 4. Sids 6 and 7 share group g under different patterns, so they merge into
  // one entry.
  struct Case {
    std::string_view subject;
    std::vector<std::string> want;
  } cases[] = {
      {"a.b.c", {"1", "2", "3", "4", "q:67", "q:8"}},
      {"a.x.c", {"2", "3", "4", "q:7"}},
      {"a.b", {"3", "4", "5"}},
      {"a", {"4"}},
      {"x.b", {"4", "5"}},
      {"a.b.c.d", {"3", "4"}},
      {"a..c", {}},
      {"a.b.", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subject);
    EXPECT_EQ(Sids(*list.Match(c.subject)), c.want);
  }
}

TEST(Sublist, RemoveTakesEffectAndKeepsHeldResultsValid) {
  Sublist list;
  Subscription a{nullptr, "x.*", "", "a"}, b{nullptr, "x.y", "", "b"};
  ASSERT_TRUE(list.Insert(&a));
  ASSERT_TRUE(list.Insert(&b));
  // Matching before the removal also gives the cache a chance to keep "x.y", so the later Match
  // would expose a stale entry.
  auto before = list.Match("x.y");
  list.Remove(&a);
  list.Remove(&a);  // twice is harmless
  EXPECT_EQ(Sids(*before), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Sids(*list.Match("x.y")), (std::vector<std::string>{"b"}));
  list.Remove(&b);
  // Had the repeated Remove been counted, the unsigned size would have wrapped below zero here.
  EXPECT_EQ(list.size(), 0u);
  EXPECT_TRUE(Sids(*list.Match("x.y")).empty());
  // Re-inserting after the branches were pruned works.
  ASSERT_TRUE(list.Insert(&a));
  // "x.z" was not looked up before, so this answer has to come from the rebuilt "*" branch.
  EXPECT_EQ(Sids(*list.Match("x.z")), (std::vector<std::string>{"a"}));
}

TEST(Sublist, RefusesInvalidSubjects) {
  Sublist list;
  Subscription bad{nullptr, "a.>.b", "", "1"}, empty{nullptr, "a..b", "", "2"};
  EXPECT_FALSE(list.Insert(&bad));
  EXPECT_FALSE(list.Insert(&empty));
  // A refused Insert must leave the count untouched.
  EXPECT_EQ(list.size(), 0u);
}

}  // namespace
}  // namespace kv::messaging::broker
