// Service-account keys, JWT assertions and the token exchange.
#include "nodes/common/google/service_account.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <nlohmann/json.hpp>

#include "json/parse.h"
#include "lib/codec/codec.h"
#include "nodes/common/google/endpoints.h"
#include "nodes/common/google/rest.h"

namespace kv::nodes::common::google {
namespace {

// Turns a key file's JSON into a checked key, and that key into bearer tokens. Token() drives the
// work: it answers from the cache, or has SignedAssertion() build and sign a JWT, posts it to the
// key's token URI and stores the token from the reply. The mutex guards the cached token and its
// expiry and stays held during the request, so callers arriving together wait and can then reuse
// what the first one fetched. The parsed private key is made once, in the constructor, and lives
// as long as the TokenSource.
constexpr const char* kScope = "https://www.googleapis.com/auth/cloud-platform";

// The BIO reads pem's buffer in place, so pem must outlive the parse. The caller owns the returned
// key and frees it; null means no private key could be read.
EVP_PKEY* ReadPem(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return nullptr;
  EVP_PKEY* k = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return k;
}

}  // namespace

// Defined here to keep OpenSSL's types out of the header. EVP_PKEY_free accepts null, so a key
// that was not read needs no special case.
struct TokenSource::Pkey {
  EVP_PKEY* k = nullptr;
  ~Pkey() { EVP_PKEY_free(k); }
};

// Swaps the two characters that are special in URLs and drops the padding: the bytes FB FF encode
// as "+/8=" and come out as "-_8".
std::string Base64Url(std::string_view bytes) {
  std::string s = lib::codec::Base64Encode(bytes);
  while (!s.empty() && s.back() == '=') s.pop_back();
  for (char& c : s) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return s;
}

Result<ServiceAccountKey> ParseServiceAccountKey(std::string_view text) {
  // A failed parse becomes a JSON null, so the object check below rejects it too.
  nlohmann::json doc = json::Parse(text).value_or(nullptr);
  if (!doc.is_object()) return Fail("credentials: the key is not a JSON object");
  // A missing member and one that is not a string both give "", so the checks below treat them
  // alike.
  auto field = [&](const char* name) {
    auto it = doc.find(name);
    return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  if (field("type") != "service_account")
    return Fail("credentials: unsupported credential type \"" + field("type") + "\"");
  ServiceAccountKey key{field("client_email"), field("private_key_id"), field("private_key"),
                        field("token_uri")};
  if (key.ClientEmail.empty()) return Fail("credentials: the key has no client_email");
  if (key.PrivateKeyPem.empty()) return Fail("credentials: the key has no private_key");
  // Parsed only to check the key and freed before the verdict; TokenSource parses the PEM again
  // for itself.
  EVP_PKEY* k = ReadPem(key.PrivateKeyPem);
  if (!k) return Fail("credentials: the private key is not a PEM key");
  bool rsa = EVP_PKEY_get_base_id(k) == EVP_PKEY_RSA;
  EVP_PKEY_free(k);
  if (!rsa) return Fail("credentials: the private key is not an RSA key");
  if (key.TokenUri.empty()) key.TokenUri = kDefaultTokenUri;
  return key;
}

// A constructor cannot return a failure, so an unreadable key stays null here and
// SignedAssertion() reports it.
TokenSource::TokenSource(ServiceAccountKey key) : key_(std::move(key)), pkey_(std::make_unique<Pkey>()) {
  pkey_->k = ReadPem(key_.PrivateKeyPem);
}

// Must stand where Pkey is complete, because unique_ptr deletes it here.
TokenSource::~TokenSource() = default;

void TokenSource::Reset() {
  std::lock_guard lock(mu_);
  token_.clear();
}

Result<std::string> TokenSource::SignedAssertion() {
  if (!pkey_->k) return Fail("oauth2: the private key cannot be read");
  auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  nlohmann::json header = {{"alg", "RS256"}, {"typ", "JWT"}};
  if (!key_.PrivateKeyId.empty()) header["kid"] = key_.PrivateKeyId;
  // The audience is the same URI that Token() posts to. Times are in seconds since the epoch:
  // issued at 1000, the assertion expires at 4600.
  nlohmann::json claims = {{"iss", key_.ClientEmail},
                           {"scope", kScope},
                           {"aud", key_.TokenUri},
                           {"iat", now.count()},
                           {"exp", now.count() + 3600}};
  std::string input = Base64Url(header.dump()) + "." + Base64Url(claims.dump());
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::size_t len = 0;
  // With a null buffer EVP_DigestSign only reports the largest signature size; the second call
  // signs and sets the real length, hence the resize after it.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, pkey_->k) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(input.data()),
                     input.size()) != 1) {
    return Fail("oauth2: cannot sign the assertion");
  }
  std::string sig(len, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                     reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1) {
    return Fail("oauth2: cannot sign the assertion");
  }
  sig.resize(len);
  return input + "." + Base64Url(sig);
}

Result<std::string> TokenSource::Token() {
  std::lock_guard lock(mu_);
  // Taken before the request, so the time the exchange takes counts against the token's life. With
  // a lifetime of 3600 s the token is reused for just under 3540 s.
  auto now = std::chrono::steady_clock::now();
  if (!token_.empty() && now + std::chrono::minutes(1) < expiry_) return token_;
  auto assertion = SignedAssertion();
  if (!assertion) return std::unexpected(assertion.error());
  std::string form = "grant_type=" + PercentEncode("urn:ietf:params:oauth:grant-type:jwt-bearer") +
                     "&assertion=" + PercentEncode(*assertion);
  auto ans = Post(key_.TokenUri, {"Content-Type: application/x-www-form-urlencoded"}, form);
  if (!ans) return Fail("oauth2: cannot fetch token: " + ans.error().text);
  nlohmann::json doc = json::Parse(ans->body).value_or(nullptr);
  if (ans->status != 200) {
    std::string why =
        doc.is_object() ? doc.value("error_description", doc.value("error", "")) : std::string();
    return Fail("oauth2: cannot fetch token: " + std::to_string(ans->status) +
                (why.empty() ? "" : " " + why));
  }
  if (!doc.is_object() || !doc.contains("access_token") || !doc["access_token"].is_string() ||
      doc["access_token"].get<std::string>().empty()) {
    return Fail("oauth2: server response missing access_token");
  }
  token_ = doc["access_token"].get<std::string>();
  long long ttl =
      doc.contains("expires_in") && doc["expires_in"].is_number() ? doc["expires_in"].get<long long>() : 3600;
  expiry_ = now + std::chrono::seconds(ttl);
  return token_;
}

}  // namespace kv::nodes::common::google
