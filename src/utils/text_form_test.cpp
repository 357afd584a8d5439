// The default text form of values.
#include "utils/text_form.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/number.h"

namespace kv::utils {
namespace {

using nlohmann::json;

// The C++ type of each number picks the branch under test: nlohmann stores int64_t, uint64_t and
// double as three different kinds. The doubles sit on both sides of the switch to exponent form:
// 999999.0 has exponent 5 and stays plain, 1e6 has 6 and does not; 0.0001 has -4 and stays plain,
// 0.00001 has -5 and does not. "B" comes before "z" because keys sort by byte value.
TEST(DefaultTextTest, WritesEachKindOfValue) {
  struct Case {
    json in;
    std::string_view want;
  } cases[] = {
      {"text as it is", "text as it is"},
      {"", ""},
      {true, "true"},
      {false, "false"},
      {nullptr, "<nil>"},
      {std::int64_t{-42}, "-42"},
      {std::uint64_t{18446744073709551615u}, "18446744073709551615"},
      {1234567.0, "1.234567e+06"},
      {123456.0, "123456"},
      {1e6, "1e+06"},
      {999999.0, "999999"},
      {0.25, "0.25"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {0.000015, "1.5e-05"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {-2.5, "-2.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.0, "0"},
      {-0.0, "-0"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {json::array(), "[]"},
      {json::array({1.0, "a", nullptr, json::array({2.0, 3.0})}), "[1 a <nil> [2 3]]"},
      {json::object(), "map[]"},
      {kv::json::NumberText("1e400"), "1e400"},
      {json{{"n", kv::json::NumberText("123456789012345678901234567890")}},
       "map[n:123456789012345678901234567890]"},
      {json{{"b", 1.0}, {"a", "x"}}, "map[a:x b:1]"},
      {json{{"z", json{{"y", json::array({true})}}}, {"B", nullptr}}, "map[B:<nil> z:map[y:[true]]]"},
  };
  // dump() writes NaN and both infinities as null, so a failure there carries the same trace as
  // the nullptr case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.dump());
    EXPECT_EQ(DefaultText(c.in), c.want);
  }
}

}  // namespace
}  // namespace kv::utils
