// SRP-6a client computations on OpenSSL BIGNUMs. Secret values (a, x, S, the exponent a + u*x) carry the
// constant-time flag and are cleared when freed.
#include "lib/srp/srp.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "lib/srp/kdf.h"

namespace kv::lib::srp {
namespace {

// Computes the client's half of a password key exchange. NewClient derives x and passes it to
// NewClientWithX, which fixes the group, k and A in a State object. SetB must come next: it turns
// the peer's number into u, S, the key and both proofs, working in locals and storing them only at
// the end. The remaining methods just return or compare what is stored, with the completed flag
// guarding the proofs.
struct BnFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

struct CtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using BnCtx = std::unique_ptr<BN_CTX, CtxFree>;

Bn NewBn() { return Bn(BN_new()); }

// An empty span gives the number 0, and leading zero bytes vanish. A null result means the
// allocation failed, so callers test for it.
Bn FromBytes(std::span<const std::uint8_t> b) {
  return Bn(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr));
}

// The flag makes BN_mod_exp take its constant-time path, so it must be set before the number
// serves as an exponent.
Bn Secret(std::span<const std::uint8_t> b) {
  Bn n = FromBytes(b);
  if (n) BN_set_flags(n.get(), BN_FLG_CONSTTIME);
  return n;
}

// bytes(v): minimal big-endian form, no bytes for 0.
Bytes ToBytes(const BIGNUM* v) {
  Bytes out(static_cast<std::size_t>(BN_num_bytes(v)));
  BN_bn2bin(v, out.data());
  return out;
}

// PAD(v): big-endian, left-filled with zeros to `len` bytes.
Bytes Pad(const BIGNUM* v, std::size_t len) {
  // With len 512, the number 5 becomes 511 zero bytes followed by 05.
  Bytes out(len);
  BN_bn2binpad(v, out.data(), static_cast<int>(len));
  return out;
}

void Wipe(Bytes& b) {
  // The overwrite comes first because clear() only resets the size and leaves the old bytes in the
  // buffer.
  if (!b.empty()) OPENSSL_cleanse(b.data(), b.size());
  b.clear();
}

struct HashChoice {
  HashKind kind;
  HashFunction custom;
};

// H(p | q | ...) with the group's hash.
Bytes Hash(HashChoice choice, std::initializer_list<std::span<const std::uint8_t>> parts) {
  if (choice.custom) {
    // The custom function takes a single buffer, so the parts are joined into the same byte string
    // the digest below sees piece by piece.
    Bytes all;
    for (auto p : parts) all.insert(all.end(), p.begin(), p.end());
    return choice.custom(all);
  }
  HashKind kind = choice.kind;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  const EVP_MD* md = kind == HashKind::kSha1 ? EVP_sha1() : EVP_sha256();
  Bytes out(static_cast<std::size_t>(EVP_MD_get_size(md)));
  unsigned int n = 0;
  // There is no error result here, so a digest failure aborts rather than letting a half-made hash
  // become a key or proof.
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) std::abort();
  for (auto p : parts)
    if (EVP_DigestUpdate(ctx.get(), p.data(), p.size()) != 1) std::abort();
  if (EVP_DigestFinal_ex(ctx.get(), out.data(), &n) != 1) std::abort();
  return out;
}

// Returns a view into b, so b must outlive it. 00 00 1f 00 gives 1f 00, and all zeros give an
// empty span.
std::span<const std::uint8_t> StripLeadingZeros(std::span<const std::uint8_t> b) {
  std::size_t i = 0;
  while (i < b.size() && b[i] == 0) ++i;
  return b.subspan(i);
}

}  // namespace

struct SRPClient::State {
  HashChoice hash{HashKind::kSha256, nullptr};
  std::size_t pad_len = 0;
  Bn G, N;
  Bn secret1;     // a
  Bn multiplier;  // k
  Bn A;
  Bn X;
  Bn u, s;
  Bytes A_bytes;
  Bytes M1, M2, K;
  // Set by a successful SetB and not reset, so a later SetB that fails leaves the earlier results
  // valid.
  bool completed = false;

  // The Bn members clear themselves through BnFree; the byte vectors do not, hence these calls.
  ~State() {
    Wipe(M1);
    Wipe(M2);
    Wipe(K);
  }
};

SRPClient::SRPClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
SRPClient::SRPClient(SRPClient&&) noexcept = default;
SRPClient& SRPClient::operator=(SRPClient&&) noexcept = default;
// Defined here because deleting State needs its full definition, which the header does not have.
SRPClient::~SRPClient() = default;

Bytes GenKey() {
  Bytes key(32);
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
    std::fputs("Random source is broken!\n", stderr);
    std::exit(1);
  }
  return key;
}

Result<SRPClient> NewClientWithX(const SRPParams& params, std::span<const std::uint8_t> x,
                                 std::span<const std::uint8_t> secret1) {
  if (params.N.empty() || params.G.empty() || params.NLengthBits <= 0 || params.NLengthBits % 8 != 0)
    return Fail("SRP group is not usable");
  auto st = std::make_unique<SRPClient::State>();
  st->hash = HashChoice{params.Hash, params.CustomHash};
  st->pad_len = static_cast<std::size_t>(params.NLengthBits / 8);
  st->G = FromBytes(params.G);
  st->N = FromBytes(params.N);
  st->secret1 = Secret(secret1);
  st->X = Secret(x);
  st->A = NewBn();
  BnCtx ctx(BN_CTX_new());
  if (!st->G || !st->N || !st->secret1 || !st->X || !st->A || !ctx) return Fail("SRP: out of memory");
  // A wider N would not fit the padded form used for k just below.
  if (static_cast<std::size_t>(BN_num_bytes(st->N.get())) > st->pad_len)
    return Fail("SRP group is not usable");

  Bytes k = Hash(st->hash, {Pad(st->N.get(), st->pad_len), Pad(st->G.get(), st->pad_len)});
  st->multiplier = FromBytes(k);
  if (!st->multiplier || BN_mod_exp(st->A.get(), st->G.get(), st->secret1.get(), st->N.get(), ctx.get()) != 1)
    return Fail("SRP: computing A failed");
  st->A_bytes = ToBytes(st->A.get());
  return SRPClient(std::move(st));
}

Result<SRPClient> NewClient(const SRPParams& params, std::span<const std::uint8_t> salt,
                            std::string_view identity, std::string_view password,
                            std::span<const std::uint8_t> secret1) {
  auto x = GetX(salt, identity, password);
  if (!x) return std::unexpected(x.error());
  auto client = NewClientWithX(params, *x, secret1);
  // The client holds x as a BIGNUM by now, so this byte copy is wiped whether or not creation
  // succeeded.
  Wipe(*x);
  return client;
}

Bytes SRPClient::ComputeA() const { return state_->A_bytes; }

Result<void> SRPClient::SetB(std::span<const std::uint8_t> b) {
  State& st = *state_;
  Bn B = FromBytes(b);
  BnCtx ctx(BN_CTX_new());
  if (!B || !ctx) return Fail("SRP: out of memory");
  // An empty b decodes to 0 and fails here too. N itself is refused because it equals 0 mod N.
  if (BN_is_zero(B.get()) || BN_cmp(B.get(), st.N.get()) >= 0)
    return Fail("invalid server-supplied 'B', must be 1..N-1");

  // Both numbers are hashed in minimal form, so zero bytes in front of the received b do not
  // change u.
  Bn u = FromBytes(Hash(st.hash, {st.A_bytes, ToBytes(B.get())}));
  if (!u) return Fail("SRP: out of memory");
  // With u = 0 the exponent a + u * x would shrink to a, and x would no longer count in it.
  if (BN_is_zero(u.get())) return Fail("invalid server-supplied 'B', u must not be 0");

  // S = (B - k * g^x) ^ (a + u * x) mod N, the base brought into 0..N-1 first.
  Bn gx = NewBn(), kgx = NewBn(), base = NewBn(), ux = NewBn(), exp = NewBn(), S = NewBn();
  if (!gx || !kgx || !base || !ux || !exp || !S) return Fail("SRP: out of memory");
  for (BIGNUM* secret : {gx.get(), kgx.get(), base.get(), ux.get(), exp.get(), S.get()})
    BN_set_flags(secret, BN_FLG_CONSTTIME);
  // Each step needs the one before, and || stops at the first failure. Small numbers: N=23, g=5,
  // x=2, k=3, B=4, a=3, u=2 give gx=2, kgx=6, base=4-6=21 mod 23, exp=3+4=7 and S=21^7 mod 23=10.
  if (BN_mod_exp(gx.get(), st.G.get(), st.X.get(), st.N.get(), ctx.get()) != 1 ||
      BN_mod_mul(kgx.get(), st.multiplier.get(), gx.get(), st.N.get(), ctx.get()) != 1 ||
      BN_mod_sub(base.get(), B.get(), kgx.get(), st.N.get(), ctx.get()) != 1 ||
      BN_mul(ux.get(), u.get(), st.X.get(), ctx.get()) != 1 ||
      BN_add(exp.get(), st.secret1.get(), ux.get()) != 1 ||
      BN_mod_exp(S.get(), base.get(), exp.get(), st.N.get(), ctx.get()) != 1)
    return Fail("SRP: computing S failed");

  // S is padded so that one with a high zero byte still hashes at full length.
  Bytes padded_s = Pad(S.get(), st.pad_len);
  Bytes K = Hash(st.hash, {padded_s});
  Wipe(padded_s);
  // Takes b exactly as received, unlike u, so leading zero bytes do change the proofs.
  Bytes M1 = Hash(st.hash, {st.A_bytes, b, K});
  Bytes M2 = Hash(st.hash, {st.A_bytes, M1, K});

  // Move assignment would release the old buffers without clearing them, so they are wiped first.
  Wipe(st.K);
  Wipe(st.M1);
  Wipe(st.M2);
  st.K = std::move(K);
  st.M1 = std::move(M1);
  st.M2 = std::move(M2);
  st.u = std::move(u);
  st.s = std::move(S);
  st.completed = true;
  return {};
}

Result<Bytes> SRPClient::ComputeM1() const {
  if (!state_->completed) return Fail("Incomplete protocol");
  return state_->M1;
}

Bytes SRPClient::ComputeK() const { return state_->K; }

Result<void> SRPClient::CheckM2(std::span<const std::uint8_t> m2) const {
  if (!state_->completed) return Fail("M2 didn't check");
  auto got = StripLeadingZeros(m2);
  // The expected proof may itself start with a zero byte, so both sides are stripped.
  auto want = StripLeadingZeros(state_->M2);
  if (got.size() != want.size() || CRYPTO_memcmp(got.data(), want.data(), want.size()) != 0)
    return Fail("M2 didn't check");
  return {};
}

}  // namespace kv::lib::srp
