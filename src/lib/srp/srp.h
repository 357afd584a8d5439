// Client side of SRP-6a password authentication as the cloud expects it: the RFC 5054 groups, x derived with
// HKDF and PBKDF2, and short proofs M1 = H(A | B | K), M2 = H(A | M1 | K). It only computes; callers carry
// the values to the cloud as hexadecimal text.
//
// One exchange: GetParams(4096), GenKey, NewClient, SetB, ComputeA and ComputeM1 for the request, CheckM2
// with the answer. A client object belongs to one exchange and one task.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "lib/srp/hex.h"
#include "platform/result.h"

namespace kv::lib::srp {

enum class HashKind { kSha1, kSha256 };

// A replacement for the group's hash, over the concatenated input; lets tests force values such as u = 0.
using HashFunction = Bytes (*)(std::span<const std::uint8_t> data);

// One group. G and N are big-endian numbers; NLengthBits fixes the length of the padded form PAD(v).
struct SRPParams {
  Bytes G;
  Bytes N;
  HashKind Hash = HashKind::kSha256;
  int NLengthBits = 0;
  HashFunction CustomHash = nullptr;  // used instead of Hash when set
};

// The group of `bits` bits: 1024, 1536 (SHA-1, g = 2), 2048 (SHA-256, g = 2) or 4096 (SHA-256, g = 5), N as
// published in RFC 5054. Another size fails with "Params don't exist for <bits>". Safe from any thread.
Result<SRPParams> GetParams(int bits);

// 32 bytes from the cryptographic random source: the private exponent a. A failing source ends the process
// with "Random source is broken!".
Bytes GenKey();

class SRPClient {
 public:
  SRPClient(SRPClient&&) noexcept;
  SRPClient& operator=(SRPClient&&) noexcept;
  ~SRPClient();  // wipes a, x, S, K and the proofs

  // A in its minimal big-endian form (no leading zero byte).
  Bytes ComputeA() const;

  // Takes B exactly as received (leading zero bytes allowed) and computes u, S, K, M1 and M2. B
  // outside 1..N-1 fails with "invalid server-supplied 'B', must be 1..N-1"; a B that makes u = 0 fails with
  // "invalid server-supplied 'B', u must not be 0". A failure stores nothing.
  Result<void> SetB(std::span<const std::uint8_t> b);

  // M1; "Incomplete protocol" before a successful SetB.
  Result<Bytes> ComputeM1() const;

  // K, the shared key; empty before a successful SetB. The caller owns (and should wipe) the copy.
  Bytes ComputeK() const;

  // Succeeds when m2 is the server proof this client expects. Compared as numbers in constant time, so
  // leading zero bytes added or dropped by the server do not matter; anything else, and any call before SetB,
  // fails with "M2 didn't check".
  Result<void> CheckM2(std::span<const std::uint8_t> m2) const;

 private:
  struct State;
  explicit SRPClient(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;

  friend Result<SRPClient> NewClientWithX(const SRPParams& params, std::span<const std::uint8_t> x,
                                          std::span<const std::uint8_t> secret1);
};

// A client for the given group: k = H(PAD(N) | PAD(G)), a = secret1, A = G^a mod N, and x derived from the
// salt (raw bytes), the identity and the password (see GetX). Fails only when the group is unusable (empty
// N).
Result<SRPClient> NewClient(const SRPParams& params, std::span<const std::uint8_t> salt,
                            std::string_view identity, std::string_view password,
                            std::span<const std::uint8_t> secret1);

// Like NewClient, with x given as big-endian bytes instead of derived; for checks against published vectors
// that derive x their own way.
Result<SRPClient> NewClientWithX(const SRPParams& params, std::span<const std::uint8_t> x,
                                 std::span<const std::uint8_t> secret1);

}  // namespace kv::lib::srp
