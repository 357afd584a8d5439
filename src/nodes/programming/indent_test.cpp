// Indented console JSON.
#include "nodes/programming/indent.h"

#include <gtest/gtest.h>

namespace kv::nodes::programming {
namespace {

// Compares exact output at width 4 for scalars, empty and nested containers, and strings. The last
// row's value ends in an escaped backslash, so the string must close at the next quote for the
// final brace to get its own line.
TEST(IndentJsonTest, OneMemberOrElementALine) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"{}", "{}"},
      {"[]", "[]"},
      {"1", "1"},
      {R"("a")", R"("a")"},
      {R"({"a":1})", "{\n    \"a\": 1\n}"},
      {R"([1,[],{}])", "[\n    1,\n    [],\n    {}\n]"},
      {R"({"a":{"b":[true,null]}})",
       "{\n    \"a\": {\n        \"b\": [\n            true,\n            null\n        ]\n    }\n}"},
      // Structure characters and escaped quotes inside strings are text.
      {R"({"k,{:":"v\"}],[\\"})", "{\n    \"k,{:\": \"v\\\"}],[\\\\\"\n}"},
  };
  for (const Case& c : cases) {
    // The input names the failing row, as the rows share one expectation.
    SCOPED_TRACE(std::string(c.in));
    EXPECT_EQ(IndentJson(c.in, 4), c.want);
  }
}

}  // namespace
}  // namespace kv::nodes::programming
