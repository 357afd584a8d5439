/*
 * Checks the two paths through Marshal: a std::string is handed back untouched, while a JSON value
 * is serialized or refused. Overload choice alone separates them.
 */
#include "messaging/marshal.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kv::messaging {
namespace {

TEST(MarshalTest, BytesPassUnchangedWithoutCopy) {
  std::string bytes(1000, '\xff');  // not JSON, not UTF-8: never checked
  const char* before = bytes.data();
  auto r = Marshal(std::move(bytes));
  ASSERT_TRUE(r.has_value());
  // Equal pointers prove a move. The 1000 bytes live on the heap; a short string stored inside the
  // object would change address even when moved.
  EXPECT_EQ(r->data(), before);
  EXPECT_EQ(r->size(), 1000u);
}

TEST(MarshalTest, ValuesAreWrittenAsJson) {
  struct Case {
    nlohmann::json v;
    std::string want;
  } cases[] = {
      {"abc", "\"abc\""},
      {nlohmann::json{{"b", 1}, {"a", "<&>"}}, R"({"a":"\u003c\u0026\u003e","b":1})"},
      {nullptr, "null"},
      {1.5, "1.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    auto r = Marshal(c.v);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, c.want);
  }
  // Three letters plus two quotes.
  EXPECT_EQ(Marshal(nlohmann::json("abc"))->size(), 5u);
}

TEST(MarshalTest, UnencodableValueFails) {
  auto r = Marshal(nlohmann::json(std::nan("")));
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().text.find("NaN"), std::string::npos);
}

}  // namespace
}  // namespace kv::messaging
