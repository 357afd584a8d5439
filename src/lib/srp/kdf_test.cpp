// HKDF (RFC 5869) and PBKDF2-SHA256 (RFC 7914, section 11) vectors, and the properties of the login's x.
#include "lib/srp/kdf.h"

#include <gtest/gtest.h>

namespace kv::lib::srp {
namespace {

// Compares HKDF and PBKDF2 with fixed vectors, then checks that x repeats for the same inputs and
// changes with each one of them. Results are compared as lower-case hex text, so a failure prints
// readable values.
std::span<const std::uint8_t> Str(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Kdf, HkdfRfc5869) {
  // The input key is shared by both cases. The salt counts from 0x00 to 0x0c (13 bytes) and the
  // info from 0xf0 to 0xf9 (10 bytes).
  Bytes ikm(22, 0x0b);
  Bytes salt, info;
  for (int i = 0; i <= 0x0c; ++i) salt.push_back(static_cast<std::uint8_t>(i));
  for (int i = 0xf0; i <= 0xf9; ++i) info.push_back(static_cast<std::uint8_t>(i));
  struct Case {
    const char* name;
    Bytes salt, info;
    const char* okm;
  } cases[] = {
      {"case 1", salt, info,
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"case 3: no salt, no info",
       {},
       {},
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // At 42 bytes the output needs a second 32-byte block, of which 10 bytes are kept, so the
    // chaining of blocks is tested too.
    auto okm = HkdfSha256(ikm, c.salt, c.info, 42);
    ASSERT_TRUE(okm.has_value());
    EXPECT_EQ(EncodeHex(*okm), c.okm);
  }
}

TEST(Kdf, Pbkdf2Sha256Vectors) {
  struct Case {
    const char* password;
    const char* salt;
    int iterations;
    const char* dk;
  } cases[] = {
      {"passwd", "salt", 1,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b39d77ef317c71b"
       "845b1e30bd50"
       "9112041d3a19783"},
      {"Password", "NaCl", 80000,
       "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56a1d425a1225833549adb841b51c9b3176a272"
       "bdebba1d0784"
       "78f62b397f33c8d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    // Asking for 64 bytes covers two SHA-256 blocks, where GetX uses just one.
    auto dk = Pbkdf2Sha256(Str(c.password), Str(c.salt), c.iterations, 64);
    ASSERT_TRUE(dk.has_value());
    EXPECT_EQ(EncodeHex(*dk), c.dk);
  }
  // Zero iterations are refused by the function's own check, before OpenSSL is called.
  EXPECT_FALSE(Pbkdf2Sha256(Str("p"), Str("s"), 0, 32).has_value());
}

TEST(Kdf, XIsStableAndBoundToSaltIdentityAndPassword) {
  // The salt starts with a zero byte on purpose: the shortened salt below relies on it.
  Bytes salt = BytesFromHexString("00a1b2c3d4e5f60718293a4b5c6d7e8f");
  auto x = GetX(salt, "alice@example.com", "correct horse battery");
  ASSERT_TRUE(x.has_value());
  // Computed by the test cloud's own derivation.
  EXPECT_EQ(EncodeHex(*x), "3042d61a443e476606dd0ffbddf26587522a3d9ee971396c81ecc83b6422d63d");
  EXPECT_EQ(*GetX(salt, "alice@example.com", "correct horse battery"), *x);

  Bytes other_salt = salt;
  // Flips one bit, turning the last byte from 0x8f into 0x8e.
  other_salt.back() ^= 1;
  // The salt is the HMAC key of HKDF's first step, and HMAC pads a short key with zeros at its
  // end. Dropping a zero at the front shifts the other 15 bytes and so gives another key; dropping
  // one at the end would go unnoticed.
  Bytes short_salt(salt.begin() + 1, salt.end());  // the leading zero byte counts
  EXPECT_NE(*GetX(other_salt, "alice@example.com", "correct horse battery"), *x);
  EXPECT_NE(*GetX(short_salt, "alice@example.com", "correct horse battery"), *x);
  EXPECT_NE(*GetX(salt, "bob@example.com", "correct horse battery"), *x);
  EXPECT_NE(*GetX(salt, "alice@example.com", "correct horse batterx"), *x);
}

}  // namespace
}  // namespace kv::lib::srp
