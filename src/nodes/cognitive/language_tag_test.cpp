// Language tags: what is well-formed, and the canonical case of what is.
#include "nodes/cognitive/language_tag.h"

#include <gtest/gtest.h>

namespace kv::nodes::cognitive {
namespace {

// Runs the parser over tables of good and bad tags, checking the exact canonical text or the exact
// error. The good cases cover each stage from language to private use, and "pt_br" covers the
// underscore.
TEST(LanguageTagTest, CanonicalisesWellFormedTags) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"en", "en"},
      {"EN", "en"},
      {"en-us", "en-US"},
      {"pt_br", "pt-BR"},
      {"zh-hant-tw", "zh-Hant-TW"},
      {"sr-latn", "sr-Latn"},
      {"es-419", "es-419"},
      {"de-ch-1901", "de-CH-1901"},
      {"en-a-bbb-x-private", "en-a-bbb-x-private"},
      {"x-whatever", "x-whatever"},
      {"zh-yue", "zh-yue"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto tag = ParseLanguageTag(c.in);
    ASSERT_TRUE(tag) << tag.error().text;
    EXPECT_EQ(*tag, c.want);
  }
}

// Each input breaks a different rule, among them an empty part, a subtag over eight characters, a
// singleton or "x" with nothing after it, and a language of the wrong length.
TEST(LanguageTagTest, RefusesMalformedTags) {
  for (const char* in : {"", "e", "en-toolongsubtag", "en-", "-en", "en--us", "1234", "en-a", "en-x", "e$",
                         "abcd", "en-us-a-"}) {
    SCOPED_TRACE(in);
    auto tag = ParseLanguageTag(in);
    ASSERT_FALSE(tag) << *tag;
    EXPECT_EQ(tag.error().text, "language: tag is not well-formed");
  }
}

}  // namespace
}  // namespace kv::nodes::cognitive
