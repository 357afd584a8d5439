// OpenSSL 3 behind the vault key chain's ciphers.
#include "session/vault_crypto.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>

namespace kv::session::vaultcrypto {
namespace {

// Decrypts AES-CBC data, encrypts and decrypts short byte strings with RSA-OAEP, and does the hex,
// XOR and filler work around them. No state is kept between calls: each RSA call parses its PEM
// text again, sets up a context through OaepContext, asks OpenSSL for an output size and then runs
// the operation. AesCbcDecrypt returns whole blocks with the filler still in place, so a caller
// that needs the exact plaintext passes the result on to Unpad. OpenSSL objects are held in Ptr,
// which frees them on every return path, early failures included.
struct Deleter {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
};
// The pointer type selects the Deleter overload, so another OpenSSL type needs its own operator()
// before it can be held here. A null pointer is not passed to the deleter, which lets a failed
// allocation simply be tested.
template <class T>
using Ptr = std::unique_ptr<T, Deleter>;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

Ptr<EVP_PKEY> ReadPrivate(std::string_view pem) {
  // The BIO reads the caller's bytes in place, so pem must outlive it. The explicit length is
  // needed because a string_view need not end in a zero byte.
  Ptr<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return nullptr;
  // With no callback, a non-null last argument serves as the passphrase, so an encrypted PEM fails
  // here instead of prompting on the terminal.
  Ptr<EVP_PKEY> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, const_cast<char*>("")));
  // Other key types, such as EC, parse just as well; rejecting them here means OaepContext is only
  // given RSA keys.
  if (!key || !EVP_PKEY_is_a(key.get(), "RSA")) return nullptr;
  return key;
}

Ptr<EVP_PKEY> ReadPublic(std::string_view pem) {
  pem = Trim(pem);
  Ptr<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return nullptr;
  Ptr<EVP_PKEY> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  if (!key || !EVP_PKEY_is_a(key.get(), "RSA")) return nullptr;
  return key;
}

Ptr<EVP_PKEY_CTX> OaepContext(EVP_PKEY* key, bool decrypt) {
  Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx) return nullptr;
  int init = decrypt ? EVP_PKEY_decrypt_init(ctx.get()) : EVP_PKEY_encrypt_init(ctx.get());
  // Padding mode comes first because the two digest settings apply to OAEP only. OpenSSL's default
  // digest is SHA-1, and data encrypted with one digest does not decrypt with another.
  if (init <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) <= 0 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()) <= 0) {
    return nullptr;
  }
  return ctx;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // -1 lies outside the digit values 0 to 15, so HexPrefix can test for a bad character by sign
  // alone.
  return -1;
}

}  // namespace

Result<std::string> AesCbcDecrypt(std::string_view key, std::string_view iv, std::string_view data) {
  // The key length alone picks the AES variant. OpenSSL takes a bare pointer and reads as many
  // bytes as the cipher needs, so other lengths must be stopped before the set-up.
  const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_cbc()
                             : key.size() == 24 ? EVP_aes_192_cbc()
                             : key.size() == 32 ? EVP_aes_256_cbc()
                                                : nullptr;
  if (!cipher) return Fail("crypto/aes: invalid key size " + std::to_string(key.size()));
  if (iv.size() != 16)
    return Fail("initialisation vector must be 16 bytes, not " + std::to_string(iv.size()));
  if (data.size() < 16 || data.size() % 16 != 0) return Fail("Ciphertext block size is too short!");
  Ptr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return Fail("crypto: out of memory");
  if (EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                         reinterpret_cast<const unsigned char*>(iv.data())) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
    return Fail("crypto: AES set-up failed");
  }
  std::string out(data.size(), '\0');
  int n = 0, tail = 0;
  if (EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n,
                        reinterpret_cast<const unsigned char*>(data.data()),
                        static_cast<int>(data.size())) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + n, &tail) != 1) {
    Wipe(out);
    return Fail("crypto: AES decryption failed");
  }
  // With padding off, 48 bytes in give n = 48 and tail = 0, so the length stays as it was.
  out.resize(static_cast<std::size_t>(n + tail));
  return out;
}

Result<std::string> Unpad(std::string data) {
  if (data.empty()) return data;
  // The cast keeps the count within 0 to 255 where char is signed. A last byte of 0x20 means 32,
  // so 16 bytes of data fail; a count equal to the size gives an empty string.
  std::size_t n = static_cast<unsigned char>(data.back());
  if (n > data.size()) {
    Wipe(data);
    return Fail("filler count larger than the data");
  }
  std::string tail = data.substr(data.size() - n);
  Wipe(tail);
  data.resize(data.size() - n);
  return data;
}

Result<void> CheckPrivateKey(std::string_view privatePem) {
  if (!ReadPrivate(privatePem)) return Fail("Private key parse error");
  return {};
}

Result<void> CheckPublicKey(std::string_view publicPem) {
  if (!ReadPublic(publicPem)) return Fail("Public key parse error");
  return {};
}

Result<std::string> RsaOaepDecrypt(std::string_view privatePem, std::string_view data) {
  auto key = ReadPrivate(privatePem);
  if (!key) return Fail("Private key parse error");
  auto ctx = OaepContext(key.get(), true);
  if (!ctx) return Fail("crypto/rsa: set-up failed");
  std::size_t len = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  if (EVP_PKEY_decrypt(ctx.get(), nullptr, &len, in, data.size()) <= 0)
    return Fail("crypto/rsa: decryption error");
  // The first call gives only an upper bound, 256 bytes for a 2048-bit key. The second call sets
  // len to the true length, and the string is cut to it.
  std::string out(len, '\0');
  if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len, in, data.size()) <= 0) {
    Wipe(out);
    return Fail("crypto/rsa: decryption error");
  }
  out.resize(len);
  return out;
}

Result<std::string> RsaOaepEncrypt(std::string_view publicPem, std::string_view data) {
  auto key = ReadPublic(publicPem);
  if (!key) return Fail("Public key parse error");
  auto ctx = OaepContext(key.get(), false);
  if (!ctx) return Fail("crypto/rsa: set-up failed");
  std::size_t len = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  if (EVP_PKEY_encrypt(ctx.get(), nullptr, &len, in, data.size()) <= 0)
    return Fail("crypto/rsa: message too long");
  std::string out(len, '\0');
  // OAEP with SHA-256 takes 66 bytes of the block, so a 2048-bit key can encrypt at most 256 - 66
  // = 190 bytes.
  if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len, in, data.size()) <= 0) {
    return Fail("crypto/rsa: message too long");
  }
  out.resize(len);
  return out;
}

Result<std::string> Xor(std::string_view a, std::string_view b) {
  // The loop indexes b by a's length, so unequal sizes must be refused first.
  if (a.size() != b.size()) {
    return Fail("length of byte slices is not equivalent: " + std::to_string(a.size()) +
                " != " + std::to_string(b.size()));
  }
  std::string out(a.size(), '\0');
  for (std::size_t i = 0; i < a.size(); ++i) out[i] = static_cast<char>(a[i] ^ b[i]);
  return out;
}

std::string HexPrefix(std::string_view text) {
  std::string out;
  // "4a6" gives the single byte 0x4a: i = 0 reads the pair, then i + 1 = 3 ends the loop and the
  // odd digit is dropped.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    int hi = HexValue(text[i]), lo = HexValue(text[i + 1]);
    if (hi < 0 || lo < 0) break;
    out += static_cast<char>(hi << 4 | lo);
  }
  return out;
}

void Wipe(std::string& s) {
  // OPENSSL_cleanse is not optimised away as a plain memset may be. It must run before clear(),
  // which sets the size to 0.
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

}  // namespace kv::session::vaultcrypto
