// Google service-account keys and the OAuth access tokens made from them: a JWT signed with the key's RSA
// private key (RS256) is exchanged at the key's token URI for a bearer token, which is reused until shortly
// before it expires.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kv::nodes::common::google {

struct ServiceAccountKey {
  std::string ClientEmail;
  std::string PrivateKeyId;
  std::string PrivateKeyPem;
  std::string TokenUri;
};

// Reads the key file's JSON text. Fails when the text is not a JSON object, its "type" is not
// "service_account", "client_email" or "private_key" is missing, or the private key is not a PEM RSA key.
// A missing "token_uri" gives the public token service. The key material never appears in a failure text.
Result<ServiceAccountKey> ParseServiceAccountKey(std::string_view json);

// Base64url without padding, as JWTs use it.
std::string Base64Url(std::string_view bytes);

class TokenSource {
 public:
  explicit TokenSource(ServiceAccountKey key);
  ~TokenSource();
  TokenSource(const TokenSource&) = delete;
  TokenSource& operator=(const TokenSource&) = delete;

  // A valid access token: the cached one while it has more than a minute left, else a new one. Failures
  // carry the token service's status and error text, never the key or a token.
  Result<std::string> Token();
  // Forgets the cached token.
  void Reset();

 private:
  Result<std::string> SignedAssertion();
  struct Pkey;
  ServiceAccountKey key_;
  std::unique_ptr<Pkey> pkey_;
  std::mutex mu_;
  std::string token_;
  std::chrono::steady_clock::time_point expiry_{};
};

}  // namespace kv::nodes::common::google
