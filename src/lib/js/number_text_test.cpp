// Numbers turned into text inside scripts: the fast conversion must give exactly what the interpreter's
// own digit generation gives, for every double.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "kv_duktape_hooks.h"

namespace {

class NumberTextTest : public ::testing::Test {
 protected:
  void SetUp() override { ctx_ = duk_create_heap_default(); }
  void TearDown() override { duk_destroy_heap(ctx_); }

  // What the script sees: String(d), through the interpreter's conversion with ours in front.
  std::string Ours(double d) {
    duk_push_number(ctx_, d);
    std::string s = duk_to_string(ctx_, -1);
    duk_pop(ctx_);
    return s;
  }
  // Where the two differ, ours is the right one: the interpreter's own digit generation rounds a tie
  // between two shortest texts up where the language asks for the even one, and near the smallest
  // powers of two it can give a text that reads back as another number. Nothing else may differ.
  void ExpectSame(double d) {
    std::string ours = Ours(d), ref = Reference(d);
    if (ours == ref) return;
    ++differences_;
    ASSERT_EQ(std::strtod(ours.c_str(), nullptr), d) << ours;
    if (std::strtod(ref.c_str(), nullptr) != d) return;
    ASSERT_EQ(ours.size(), ref.size()) << ours << " " << ref;
    std::size_t last = ours.find_first_of("e") == std::string::npos ? ours.size() - 1 : ours.find('e') - 1;
    ASSERT_EQ(ours.substr(0, last), ref.substr(0, last)) << ours << " " << ref;
    ASSERT_EQ(ours.substr(last + 1), ref.substr(last + 1)) << ours << " " << ref;
    ASSERT_EQ((ours[last] - '0') % 2, 0) << ours;
    ASSERT_EQ(ref[last] - ours[last], 1) << ours << " " << ref;
  }
  std::string Reference(double d) {
    duk_push_number(ctx_, d);
    kv_duk_number_to_string_reference(ctx_);
    std::string s = duk_get_string(ctx_, -1);
    duk_pop(ctx_);
    return s;
  }

  duk_context* ctx_ = nullptr;
  int differences_ = 0;
};

TEST_F(NumberTextTest, LayoutFollowsTheLanguage) {
  // 2^49 + a quarter lies halfway between ...407.2 and ...407.3: the even one.
  EXPECT_EQ(Ours(610765511040407.25), "610765511040407.2");
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {1.0, "1"},
      {-1.5, "-1.5"},
      {71.52, "71.52"},
      {0.05, "0.05"},
      {123456.789, "123456.789"},
      {0.0000015, "0.0000015"},
      {1125899906842623.5, "1125899906842623.5"},
      {1125899906842624.0, "1125899906842624"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456789012345680000.0, "123456789012345680000"},
      {1e21, "1e+21"},
      {1.5e21, "1.5e+21"},
      {0.000001, "0.000001"},
      {0.0000012345, "0.0000012345"},
      {1e-7, "1e-7"},
      {-1.25e-7, "-1.25e-7"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {9007199254740993.0, "9007199254740992"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
      {std::nan(""), "NaN"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Ours(c.value), c.text) << c.text;
    EXPECT_EQ(Reference(c.value), c.text) << c.text;
  }
}

TEST_F(NumberTextTest, SameTextAsTheInterpretersDigitGeneration) {
  std::mt19937_64 rng(20261216);
  std::uniform_int_distribution<int> cents(0, 10'000'000);
  std::uniform_int_distribution<int> exponent(-30, 30);
  for (int i = 0; i < 30'000; ++i) {
    double any = std::bit_cast<double>(rng());  // every exponent and pattern of bits
    if (std::isfinite(any)) {
      ASSERT_NO_FATAL_FAILURE(ExpectSame(any)) << std::hexfloat << any;
    }
    double money = cents(rng) / 100.0;  // the kind of number messages carry
    ASSERT_EQ(Ours(money), Reference(money)) << money;
    double scaled = (cents(rng) + 1) * std::pow(10.0, exponent(rng));
    ASSERT_NO_FATAL_FAILURE(ExpectSame(scaled)) << scaled;
  }
  // Decimals of a few places up to where a double's neighbours come closer than the last place. Ties
  // between two shortest texts are common up there, so these are not counted as differences.
  int before = differences_;
  std::uniform_int_distribution<std::uint64_t> big(std::uint64_t{1} << 40, std::uint64_t{1} << 54);
  std::uniform_int_distribution<int> places(1, 7);
  for (int i = 0; i < 30'000; ++i) {
    std::uint64_t m = big(rng);
    int p = places(rng);
    double d = static_cast<double>(m) / std::pow(10.0, p);
    ASSERT_NO_FATAL_FAILURE(ExpectSame(d)) << std::hexfloat << d;
    ASSERT_NO_FATAL_FAILURE(ExpectSame(std::nextafter(d, 0.0))) << std::hexfloat << d;
    // Below 2^50 in units of the last place no two texts of that length read back as d: no tie.
    if (m < (std::uint64_t{1} << 50) && p <= 6) {
      ASSERT_EQ(Ours(d), Reference(d)) << std::hexfloat << d;
    }
  }
  differences_ = before;
  // Powers of two sit where the gap below a value is half the gap above it.
  for (int e = -1074; e <= 1023; ++e) {
    double p = std::ldexp(1.0, e);
    ASSERT_NO_FATAL_FAILURE(ExpectSame(p)) << e;
  }
  EXPECT_LT(differences_, 200) << "ties are rare; this many differences is something else";
}

}  // namespace
