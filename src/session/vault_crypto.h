// The ciphers of the vault key chain, over OpenSSL: AES in CBC mode, RSA-OAEP with SHA-256 and an empty
// label, PEM keys, and the byte helpers the chain needs. Byte strings are std::string.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace kv::session::vaultcrypto {

// AES-CBC decryption without removing any filler. The key must be 16, 24 or 32 bytes and the iv 16;
// data shorter than one block or not whole blocks fails with "Ciphertext block size is too short!".
Result<std::string> AesCbcDecrypt(std::string_view key, std::string_view iv, std::string_view data);

// Drops the filler: the last byte's value n is the count of filler bytes (0 drops nothing). An n larger
// than the data fails.
Result<std::string> Unpad(std::string data);

// RSA-OAEP (SHA-256, MGF1-SHA-256, empty label). privatePem: an RSA private key in PEM form (text after
// the key's end line is ignored); publicPem: an RSA public key in PKIX PEM form, surrounding white space
// allowed. Key parse failures give "Private key parse error" / "Public key parse error".
Result<std::string> RsaOaepDecrypt(std::string_view privatePem, std::string_view data);
Result<std::string> RsaOaepEncrypt(std::string_view publicPem, std::string_view data);
// Checks that privatePem / publicPem parse as RSA keys.
Result<void> CheckPrivateKey(std::string_view privatePem);
Result<void> CheckPublicKey(std::string_view publicPem);

// a XOR b; different lengths fail with "length of byte slices is not equivalent: <a> != <b>".
Result<std::string> Xor(std::string_view a, std::string_view b);

// Hexadecimal read from the start, two digits to a byte, up to the first pair holding a character that is
// not a hex digit, or up to an unpaired last digit.
std::string HexPrefix(std::string_view text);

// Overwrites the bytes (keys and plaintexts that are done with).
void Wipe(std::string& s);

}  // namespace kv::session::vaultcrypto
