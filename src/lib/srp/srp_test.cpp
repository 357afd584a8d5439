// Known-answer and edge tests of the SRP client: RFC 5054 Appendix B (1024-bit group, SHA-1, x given), a
// 4096-bit exchange whose values come from the test cloud's independent server code, B bounds, u = 0, and the
// proofs.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "lib/srp/srp.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/srp.h>

#include <string>

namespace kv::lib::srp {
namespace {

// Checks the key exchange client against fixed vectors and against input it must refuse. Group and
// LoginClient build the parameters and a ready client, while Hex and HexOf translate between the
// vectors and bytes. Tests that compare exact outputs use a fixed private exponent; those that
// only look at success or failure mostly draw one from GenKey. Each test follows the order the
// client needs: create, SetB, then key and proofs.
Bytes Hex(std::string_view text) { return BytesFromHexString(text); }

std::string HexOf(const Bytes& b) { return EncodeHex(b); }

// RFC 5054, Appendix B.
constexpr std::string_view kRfcX = "94B7555A ABE9127C C58CCF49 93DB6CF8 4D16C124";
constexpr std::string_view kRfcA = "60975527 035CF2AD 1989806F 0407210B C81EDC04 E2762A56 AFD529DD DA2D4393";
constexpr std::string_view kRfcPublicA = R"(
  61D5E490 F6F1B795 47B0704C 436F523D D0E560F0 C64115BB 72557EC4 4352E890 3211C046 92272D8B 2D1A5358
  A2CF1B6E 0BFCF99F 921530EC 8E393561 79EAE45E 42BA92AE ACED8251 71E1E8B9 AF6D9C03 E1327F44 BE087EF0
  6530E69F 66615261 EEF54073 CA11CF58 58F0EDFD FE15EFEA B349EF5D 76988A36 72FAC47B 0769447B)";
constexpr std::string_view kRfcB = R"(
  BD0C6151 2C692C0C B6D041FA 01BB152D 4916A1E7 7AF46AE1 05393011 BAF38964 DC46A067 0DD125B9 5A981652
  236F99D9 B681CBF8 7837EC99 6C6DA044 53728610 D0C6DDB5 8B318885 D7D82C7F 8DEB75CE 7BD4FBAA 37089E6F
  9C6059F3 88838E7A 00030B33 1EB76840 910440B1 B27AAEAE EB4012B7 D7665238 A8E3FB00 4B117B58)";
// K = SHA1(PAD(S)) for the RFC's premaster secret S, and the short proofs over it.
constexpr std::string_view kRfcK = "017eefa1cefc5c2e626e21598987f31e0f1b11bb";
constexpr std::string_view kRfcM1 = "7c1605558a4e7a5ae79a7f254cb6d04f72608044";
constexpr std::string_view kRfcM2 = "bdad4993ffa5d60fd0da4929c5edb8d9e887e69c";

// 4096-bit exchange: user alice@example.com, password "correct horse battery", salt below, a = the RFC's a,
// B made by the test cloud's server code with the RFC's b.
constexpr std::string_view kSalt = "00a1b2c3d4e5f60718293a4b5c6d7e8f";
constexpr std::string_view kIdentity = "alice@example.com";
constexpr std::string_view kPassword = "correct horse battery";
#include "srp_test_vectors.inc"
constexpr std::string_view kLoginK = "97ef351fe04d1d975ae0a3d2872269a95be8ff4de62ea7cc907afdb8fb836f05";
constexpr std::string_view kLoginM1 = "2d69148d3d97e4aa2d450e9704a4aa797e7d0a72e1b27333a2187be9b1b5ebb6";
constexpr std::string_view kLoginM2 = "edff6d4bf72918c129ff7493ff2cf6dfbc9f590e3f2be8397fd219ee4766c719";
// The same B sent with a leading zero byte: same K, other proofs.
constexpr std::string_view kLoginM1Zero = "f45f6d72b04208cb8c0f715c6d7be1a55568f92821a3d704caa5cb51e8a717bf";
constexpr std::string_view kLoginM2Zero = "39c4afd515def946d7b2610b9ac4965ac30a1ad22241d34d04f03dc46580dfd9";
// a = 1, so A = 5: a one-byte A in u and M1.
constexpr std::string_view kLoginM1SmallA =
    "25532394293ca214027e4189979b1c75e108c2c90de3c6ca203078e75f440e5e";

SRPParams Group(int bits) {
  auto p = GetParams(bits);
  EXPECT_TRUE(p.has_value());
  return *p;
}

// Goes through NewClient, so the derivation of x from salt, identity and password is tested as
// well.
SRPClient LoginClient(std::span<const std::uint8_t> secret) {
  Bytes salt = Hex(kSalt);
  auto c = NewClient(Group(4096), salt, kIdentity, kPassword, secret);
  // The streamed text is evaluated only when the check fails, which is the only time error() may
  // be called.
  EXPECT_TRUE(c.has_value()) << c.error().text;
  // The client is move-only, so it is moved out of the result.
  return std::move(*c);
}

TEST(SrpGroups, MatchTheRfcGroupsAsOpenSslShipsThem) {
  struct Case {
    int bits;
    const char* id;
    HashKind hash;
  } cases[] = {{1024, "1024", HashKind::kSha1},
               {1536, "1536", HashKind::kSha1},
               {2048, "2048", HashKind::kSha256},
               {4096, "4096", HashKind::kSha256}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    SRPParams p = Group(c.bits);
    // Gives a second, independent copy of each group to compare with. The pointer refers to
    // OpenSSL's own static table and is not freed.
    const SRP_gN* ref = SRP_get_default_gN(c.id);
    ASSERT_NE(ref, nullptr);
    Bytes n(static_cast<std::size_t>(BN_num_bytes(ref->N)));
    BN_bn2bin(ref->N, n.data());
    EXPECT_EQ(p.N, n);
    // Each generator here is 2 or 5, so it fits one word and must be stored as a single byte.
    EXPECT_EQ(p.G, Bytes{static_cast<std::uint8_t>(BN_get_word(ref->g))});
    EXPECT_EQ(p.Hash, c.hash);
    EXPECT_EQ(p.NLengthBits, c.bits);
    // N must fill its size exactly, with no leading zero byte: 4096 bits are 512 bytes.
    EXPECT_EQ(p.N.size() * 8, static_cast<std::size_t>(c.bits));
  }
}

TEST(SrpGroups, UnknownSizeIsAnError) {
  // A size between two supported ones, so the lookup has to match exactly and not pick a
  // neighbour.
  auto p = GetParams(3072);
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().text, "Params don't exist for 3072");
}

TEST(SrpClient, Rfc5054AppendixBWithXGiven) {
  Bytes x = Hex(kRfcX), a = Hex(kRfcA);
  // x is passed in because the RFC derives it differently from GetX.
  auto c = NewClientWithX(Group(1024), x, a);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->ComputeA(), Hex(kRfcPublicA));  // A = g^a
  ASSERT_TRUE(c->SetB(Hex(kRfcB)).has_value());
  // K is the hash of the RFC's S, so k, u and S all match the RFC.
  EXPECT_EQ(HexOf(c->ComputeK()), kRfcK);
  EXPECT_EQ(HexOf(*c->ComputeM1()), kRfcM1);
  EXPECT_TRUE(c->CheckM2(Hex(kRfcM2)).has_value());
}

TEST(SrpClient, LoginExchangeMatchesIndependentServer) {
  Bytes a = Hex(kRfcA);
  SRPClient c = LoginClient(a);
  // A is already available here, before SetB, since it depends only on the group and a.
  EXPECT_EQ(HexOf(c.ComputeA()), kLoginA);
  ASSERT_TRUE(c.SetB(Hex(kLoginB)).has_value());
  EXPECT_EQ(HexOf(c.ComputeK()), kLoginK);
  EXPECT_EQ(HexOf(*c.ComputeM1()), kLoginM1);
  EXPECT_TRUE(c.CheckM2(Hex(kLoginM2)).has_value());
}

TEST(SrpClient, LeadingZeroOfBCountsInM1OnlyAndSmallAIsMinimal) {
  Bytes a = Hex(kRfcA);
  SRPClient c = LoginClient(a);
  Bytes b = Hex(kLoginB);
  // The number stays the same and only its byte form grows, which separates what is hashed by
  // value from what is hashed as received.
  b.insert(b.begin(), 0);
  ASSERT_TRUE(c.SetB(b).has_value());
  EXPECT_EQ(HexOf(c.ComputeK()), kLoginK);  // u is hashed without the zero byte
  // M1 covers b with its zero byte, and M2 covers M1, so both proofs differ from the plain
  // exchange.
  EXPECT_EQ(HexOf(*c.ComputeM1()), kLoginM1Zero);
  EXPECT_TRUE(c.CheckM2(Hex(kLoginM2Zero)).has_value());

  Bytes one{1};
  SRPClient small = LoginClient(one);
  // 5^1 mod N is 5, kept as one byte. Padding A to 512 bytes would change u and M1, which the last
  // check would notice.
  EXPECT_EQ(small.ComputeA(), Bytes{5});
  ASSERT_TRUE(small.SetB(Hex(kLoginB)).has_value());
  EXPECT_EQ(HexOf(*small.ComputeM1()), kLoginM1SmallA);
}

TEST(SrpClient, BMustLieInOneToNMinusOne) {
  SRPParams g = Group(4096);
  auto minus = [](Bytes n, std::uint8_t d) {
    // Changes the last byte without borrowing, which is enough here: 0xff - 1 = 0xfe.
    n.back() = static_cast<std::uint8_t>(n.back() - d);  // N ends in 0xff
    return n;
  };
  Bytes n_plus_zero = g.N;
  // Longer than N but equal in value, so only a numeric comparison refuses it for the right
  // reason.
  n_plus_zero.insert(n_plus_zero.begin(), 0);
  // The cases sit on both sides of each bound: 0 and N fail, 1 and N-1 pass. The 600 zero bytes
  // are longer than the 512-byte N yet still count as 0.
  struct Case {
    const char* name;
    Bytes b;
    bool ok;
  } cases[] = {
      {"empty", {}, false},
      {"zero", {0}, false},
      {"zeros", Bytes(600, 0), false},
      {"N", g.N, false},
      {"0 N", n_plus_zero, false},
      {"one", {1}, true},
      {"N-1", minus(g.N, 1), true},
      {"N-2", minus(g.N, 2), true},
  };
  Bytes a = GenKey();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new client, because a successful SetB would leave results behind and spoil
    // the checks for nothing stored. Giving x directly also avoids deriving it from a password
    // every time.
    auto client = NewClientWithX(g, Bytes{7}, a);
    ASSERT_TRUE(client.has_value());
    auto r = client->SetB(c.b);
    EXPECT_EQ(r.has_value(), c.ok);
    // A successful result has no error to read.
    if (c.ok) continue;
    EXPECT_EQ(r.error().text, "invalid server-supplied 'B', must be 1..N-1");
    EXPECT_EQ(client->ComputeM1().error().text, "Incomplete protocol");  // nothing stored
    EXPECT_TRUE(client->ComputeK().empty());
  }
}

Bytes ZeroHash(std::span<const std::uint8_t>) { return Bytes(32, 0); }

TEST(SrpClient, RefusesUZero) {
  SRPParams g = Group(4096);
  // k becomes 0 as well, but creating the client does not depend on that, so the first refusal
  // comes from SetB.
  g.CustomHash = ZeroHash;  // every hash, u included, is 0
  Bytes a = GenKey();
  auto c = NewClientWithX(g, Bytes{7}, a);
  ASSERT_TRUE(c.has_value());
  // 2 lies within 1..N-1, so the range check passes and the u check is reached.
  auto r = c->SetB(Bytes{2});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "invalid server-supplied 'B', u must not be 0");
  EXPECT_FALSE(c->ComputeM1().has_value());
}

TEST(SrpClient, ProofsBeforeSetBFail) {
  Bytes a = GenKey();
  SRPClient c = LoginClient(a);
  EXPECT_EQ(c.ComputeM1().error().text, "Incomplete protocol");
  // The zeros are chosen on purpose: stripped, they are empty, just like the M2 not yet computed.
  // Only the completed flag keeps the two from matching.
  EXPECT_EQ(c.CheckM2(Bytes(32, 0)).error().text, "M2 didn't check");
  EXPECT_TRUE(c.ComputeK().empty());
}

TEST(SrpClient, CheckM2) {
  Bytes a = Hex(kRfcA);
  SRPClient c = LoginClient(a);
  ASSERT_TRUE(c.SetB(Hex(kLoginB)).has_value());
  Bytes m2 = Hex(kLoginM2);
  // Flips the lowest bit of one byte in a copy, so m2 stays intact for the other cases.
  auto changed = [&](std::size_t i) {
    Bytes b = m2;
    b[i] ^= 0x01;
    return b;
  };
  Bytes padded = m2;
  padded.insert(padded.begin(), 0);
  // Besides damaged proofs, the table tries the client's own M1, which a server could send back
  // without knowing the key.
  struct Case {
    const char* name;
    Bytes m2;
    bool ok;
  } cases[] = {
      {"equal", m2, true},
      {"with a leading zero byte", padded, true},
      {"empty", {}, false},
      {"shorter", Bytes(m2.begin(), m2.end() - 1), false},
      {"longer",
       [&] {
         Bytes b = m2;
         // A zero at the end, unlike one in front, changes the number: it multiplies it by 256.
         b.push_back(0);
         return b;
       }(),
       false},
      {"first byte changed", changed(0), false},
      {"middle byte changed", changed(16), false},
      {"last byte changed", changed(31), false},
      {"M1 instead", *c.ComputeM1(), false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto r = c.CheckM2(k.m2);
    EXPECT_EQ(r.has_value(), k.ok);
    if (!k.ok) {
      EXPECT_EQ(r.error().text, "M2 didn't check");
    }
  }
}

TEST(SrpClient, GenKeyGivesFreshSecrets) {
  Bytes a = GenKey(), b = GenKey();
  EXPECT_EQ(a.size(), 32u);
  // Two 32-byte draws agree by chance once in 2^256, so equality would mean a broken source.
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace kv::lib::srp
