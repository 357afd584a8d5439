// HKDF, PBKDF2 and the login's x derivation on OpenSSL.
#include "lib/srp/kdf.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <memory>

namespace kv::lib::srp {
namespace {

// Wraps OpenSSL's HKDF and PBKDF2 so that each gives either a buffer of exactly the asked length
// or an error, and chains the two into the login's x. The text parameters are viewed as bytes in
// place, without a copy, so the text must outlive the span.
std::span<const std::uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

Result<Bytes> HkdfSha256(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                         std::span<const std::uint8_t> info, std::size_t length) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr),
                                                                  EVP_PKEY_CTX_free);
  // The context must be initialised for derivation before any parameter is set, and the chain
  // stops at the first failure. OpenSSL reports errors here as zero or a negative number, hence
  // the test for <= 0.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) <= 0 ||
      EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), ikm.data(), static_cast<int>(ikm.size())) <= 0 ||
      EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), info.data(), static_cast<int>(info.size())) <= 0)
    return Fail("hkdf: set-up failed");
  // OpenSSL treats an unset salt as the zero key, which is what RFC 5869 asks for an empty one.
  if (!salt.empty() &&
      EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), salt.data(), static_cast<int>(salt.size())) <= 0)
    return Fail("hkdf: set-up failed");
  Bytes out(length);
  std::size_t n = length;
  // On entry n is the room in the buffer, on return the number of bytes written.
  if (EVP_PKEY_derive(ctx.get(), out.data(), &n) <= 0 || n != length) return Fail("hkdf: derivation failed");
  return out;
}

Result<Bytes> Pbkdf2Sha256(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                           int iterations, std::size_t length) {
  if (iterations < 1) return Fail("pbkdf2: iterations must be at least 1");
  Bytes out(length);
  if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()), static_cast<int>(password.size()),
                        salt.data(), static_cast<int>(salt.size()), iterations, EVP_sha256(),
                        static_cast<int>(length), out.data()) != 1)
    return Fail("pbkdf2: derivation failed");
  return out;
}

Result<Bytes> GetX(std::span<const std::uint8_t> salt, std::string_view identity, std::string_view password) {
  constexpr int kIterations = 100000;
  auto derived = HkdfSha256(AsBytes(identity), salt, {}, 32);
  if (!derived) return std::unexpected(derived.error());
  // The salt of the second step is the 64 characters of this text, not the 32 raw bytes; the
  // letter case therefore changes x.
  std::string hexsalt = EncodeHex(*derived);
  // A plain memset just before the memory is freed may be optimised away; OPENSSL_cleanse is not.
  OPENSSL_cleanse(derived->data(), derived->size());
  auto x = Pbkdf2Sha256(AsBytes(password), AsBytes(hexsalt), kIterations, 32);
  // Comes before the result is looked at, so the text is wiped when PBKDF2 fails as well.
  OPENSSL_cleanse(hexsalt.data(), hexsalt.size());
  return x;
}

}  // namespace kv::lib::srp
