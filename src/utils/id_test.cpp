#include "utils/id.h"

#include <gtest/gtest.h>

#include <set>

namespace kv::utils {
namespace {

TEST(NewIdTest, IsTwentySixLettersOfTheAlphabetAndNeverRepeats) {
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    std::string id = NewId();
    ASSERT_EQ(id.size(), 26u) << id;
    for (char c : id) ASSERT_NE(kIdAlphabet.find(c), std::string_view::npos) << id;
    ASSERT_TRUE(seen.insert(id).second) << "repeated id " << id;
  }
}

TEST(NewIdTest, EncodesBitsMostSignificantFirst) {
  std::array<std::uint8_t, 16> zero{};
  EXPECT_EQ(EncodeId(zero), std::string(26, 'y'));
  std::array<std::uint8_t, 16> ones;
  ones.fill(0xff);
  // 25 full groups of five one bits, then three one bits and two zero bits (11100 = 28).
  EXPECT_EQ(EncodeId(ones), std::string(25, '9') + std::string(1, kIdAlphabet[28]));
  std::array<std::uint8_t, 16> first{};
  first[0] = 0x08;  // 00001 000...
  EXPECT_EQ(EncodeId(first), "b" + std::string(25, 'y'));
}

TEST(NewIdTest, CarriesTheVersionFourBits) {
  // Byte 6 begins at bit 48, the 10th character; its high nibble 0100 is bits 48-51.
  for (int i = 0; i < 50; ++i) {
    std::string id = NewId();
    auto v = [&](int k) { return static_cast<int>(kIdAlphabet.find(id[k])); };
    int bits45to49 = v(9);   // bits 45..49: 48 and 49 are its low two
    int bits50to54 = v(10);  // bits 50..54: 50 and 51 are its high two
    int nibble = ((bits45to49 & 0x3) << 2) | (bits50to54 >> 3);
    EXPECT_EQ(nibble, 4) << id;
  }
}

TEST(NewUuidTest, IsCanonicalVersionFourTextAndNeverRepeats) {
  std::set<std::string> seen;
  for (int i = 0; i < 500; ++i) {
    std::string u = NewUuid();
    ASSERT_EQ(u.size(), 36u) << u;
    for (std::size_t k = 0; k < u.size(); ++k) {
      bool dash = k == 8 || k == 13 || k == 18 || k == 23;
      EXPECT_EQ(u[k] == '-', dash) << u;
      if (!dash) {
        EXPECT_NE(std::string_view("0123456789abcdef").find(u[k]), std::string_view::npos) << u;
      }
    }
    EXPECT_EQ(u[14], '4') << u;
    EXPECT_NE(std::string_view("89ab").find(u[19]), std::string_view::npos) << u;
    ASSERT_TRUE(seen.insert(u).second) << "repeated uuid " << u;
  }
}

}  // namespace
}  // namespace kv::utils
