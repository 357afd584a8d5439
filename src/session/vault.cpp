// The vault key chain and the item cache.
#include "session/vault.h"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include <map>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "input/ui.h"
#include "lib/codec/codec.h"
#include "lib/http/client.h"
#include "lib/srp/kdf.h"
#include "lib/srp/srp.h"
#include "platform/secret_store.h"
#include "runtime/log.h"
#include "runtime/runstate.h"
#include "session/vault_crypto.h"
#include "session/workspace.h"

namespace kv::session {
namespace {

// REST answers and requests of the vault calls.
struct VaultChallengeAnswer {
  bool OK = false;
  std::string Salt;
  std::string B;
  std::string Code;
};
KV_JSON_RECORD(VaultChallengeAnswer, KV_NAMED(OK, "ok"), KV_NAMED(Salt, "salt"), KV_NAMED(B, "b"),
               KV_NAMED(Code, "code"))

struct VaultOpenRequest {
  std::string M1;
  std::string A;
};
KV_JSON_RECORD(VaultOpenRequest, KV_NAMED(M1, "m1"), KV_NAMED(A, "a"))

struct VaultOpenAnswer {
  bool OK = false;
  std::string M2;
  // Optional so that an answer that says ok but brings no keys can be told apart; OpenVaults fails
  // on it.
  std::optional<KeySet> Keys;
  // Becomes the failure text of OpenVaults when the server refuses the proof.
  std::string ErrCode;
};
KV_JSON_RECORD(VaultOpenAnswer, KV_NAMED(OK, "ok"), KV_NAMED(M2, "m2"), KV_NAMED(Keys, "keys"),
               KV_NAMED(ErrCode, "code"))

struct VaultsListAnswer {
  bool OK = false;
  std::vector<Vault> Vaults;
};
KV_JSON_RECORD(VaultsListAnswer, KV_NAMED(OK, "ok"), KV_NAMED(Vaults, "vaults"))

struct ItemsGetAnswer {
  bool OK = false;
  Item Entry;
  // The encrypted item in hex. FetchVaultItem decodes it and puts the bytes into Entry.Data.
  std::string Data;
};
KV_JSON_RECORD(ItemsGetAnswer, KV_NAMED(OK, "ok"), KV_NAMED(Entry, "item"), KV_NAMED(Data, "data"))

namespace vc = vaultcrypto;

// Secrets are stored under this name together with the vault id. With another name the values
// already stored would not be found and users would be asked for their keys again.
constexpr std::string_view kService = "kelvardine";

// Values set at login; read by every item request afterwards.
struct Chain {
  // 32 bytes from SetMasterKey, or empty when the derivation failed. It decrypts the user's
  // private key.
  std::string mk;
  // Empty until OpenVaults has checked the server's proof or SetKeySet is called; until then item
  // reads fail with "vaults are not open".
  std::optional<KeySet> keySet;
  // Keyed by vault id. std::less<> lets FindVault search with a string_view without building a
  // string.
  std::map<std::string, Vault, std::less<>> vaults;
  std::string apiUrl;
  std::string token;
};

// Guards g_chain. Readers share it and copy out what they need; requests, prompts and decryption
// run without it. Helpers such as ApiUrl, Keys and FindVault lock it themselves, so they must not
// be called while it is held.
std::shared_mutex g_chain_mu;
Chain g_chain;

// Guards g_items, the decrypted items by vault id and item id. It is not held together with
// g_chain_mu anywhere, so the two need no lock order.
std::mutex g_items_mu;
std::map<std::pair<std::string, std::string>, Item> g_items;
std::once_flag g_hook_once;

// One secret key prompt at a time.
std::mutex g_vault_mux;

// The API base: the one set for the vaults, else the runtime's ApiURL.
std::string ApiUrl() {
  {
    // The inner block ends the lock before ApiURL() is called, so that call runs without
    // g_chain_mu.
    std::shared_lock lock(g_chain_mu);
    if (!g_chain.apiUrl.empty()) return g_chain.apiUrl;
  }
  return ApiURL();
}

// The token the vaults were opened with, else the runtime's login token.
std::string VaultToken() {
  {
    std::shared_lock lock(g_chain_mu);
    if (!g_chain.token.empty()) return g_chain.token;
  }
  return Token();
}

// OpenVaults and GetVaults call this before they send anything, so later item requests use the
// newest token even if that call fails.
void RememberToken(const std::string& token) {
  std::unique_lock lock(g_chain_mu);
  g_chain.token = token;
}

// Gives a copy, which stays valid when GetVaults replaces the entry after the lock is released.
std::optional<Vault> FindVault(std::string_view id) {
  std::shared_lock lock(g_chain_mu);
  auto it = g_chain.vaults.find(id);
  if (it == g_chain.vaults.end()) return std::nullopt;
  return it->second;
}

std::optional<KeySet> Keys() {
  std::shared_lock lock(g_chain_mu);
  return g_chain.keySet;
}

// Hex decoding that keeps the bytes read before a fault (an odd last digit or a non-hex character).
std::string LenientHex(std::string_view text) { return vc::HexPrefix(text); }

// The strict counterpart of LenientHex: one bad digit fails the whole text. The message gives the
// length and not the content.
Result<std::string> Hex(std::string_view text) {
  auto b = lib::codec::HexDecode(text);
  if (!b) return Fail("encoding/hex: invalid byte in " + std::to_string(text.size()) + " characters");
  return std::move(*b);
}

Result<std::string> Base64(std::string_view text) {
  auto b = lib::codec::Base64Decode(text);
  if (!b) return Fail("illegal base64 data");
  return std::move(*b);
}

lib::http::HttpClient Client(const std::string& token) {
  lib::http::HttpClient c;
  c.SetBearerToken(token);
  c.Cancelled = runtime::StopCheck();  // a flow stop or the shut-down ends a fetch at once
  return c;
}

// Go's url.QueryEscape.
std::string QueryEscape(std::string_view s) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  // Works on bytes, so "a b/é" in UTF-8 becomes "a+b%2F%C3%A9". The type must be unsigned: a
  // negative char shifted right would index outside kHex.
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string BytesOf(const lib::srp::Bytes& b) { return std::string(b.begin(), b.end()); }

// The PEM text of the user's private key (with the block filler after its end line), decrypted with mk.
Result<std::string> GetPrivateKey() {
  std::string mk;
  std::optional<KeySet> keys;
  {
    // Both values are copied under one lock, so they come from the same moment even if another
    // thread sets new ones; the decryption then runs unlocked.
    std::shared_lock lock(g_chain_mu);
    keys = g_chain.keySet;
    mk = g_chain.mk;
  }
  if (!keys) return Fail("vaults are not open");
  auto iv = Hex(keys->IV);
  if (!iv) return std::unexpected(iv.error());
  auto data = Hex(keys->EncPrivateKey);
  if (!data) return std::unexpected(data.error());
  auto pem = vc::AesCbcDecrypt(mk, *iv, *data);
  vc::Wipe(mk);
  return pem;
}

// Everything a vault key is formed from, except the user's secret.
struct VaultParts {
  Vault vault;
  KeySet keys;
  std::string privatePem;
  std::string share;
  // Clears the private key and the share on each way out of VerifySecretKey and GetVaultKey, early
  // error returns included. Copying a VaultParts would double the secrets, so it is filled in
  // place and passed by reference.
  ~VaultParts() {
    vc::Wipe(privatePem);
    vc::Wipe(share);
  }
};

// Works from memory alone, each step unlocking the next: the master key opens the private key, and
// the private key opens the vault's share. On failure p may be half filled; its destructor clears
// what is there.
Result<void> LoadParts(const std::string& vaultId, VaultParts& p) {
  auto vault = FindVault(vaultId);
  if (!vault) return Fail("Vault not found");
  p.vault = std::move(*vault);
  auto keys = Keys();
  if (!keys) return Fail("vaults are not open");
  p.keys = std::move(*keys);
  auto pem = GetPrivateKey();
  if (!pem) return std::unexpected(pem.error());
  p.privatePem = std::move(*pem);
  if (auto r = vc::CheckPublicKey(p.keys.PublicKey); !r) return r;
  // CBC decryption does not detect a wrong key by itself, so the text is tested here before it is
  // used to decrypt the share.
  if (auto r = vc::CheckPrivateKey(p.privatePem); !r) return r;
  auto encShare = Base64(p.vault.EncVaultKey);
  if (!encShare) return std::unexpected(encShare.error());
  auto share = vc::RsaOaepDecrypt(p.privatePem, *encShare);
  if (!share) return std::unexpected(share.error());
  p.share = std::move(*share);
  return {};
}

// The vault key from the user's secret, when the vault's verifier confirms it.
Result<std::string> VerifiedKey(const VaultParts& p, std::string_view secret) {
  // Neither half is the key alone: a secret byte 0x5A and a share byte 0x3C give the key byte
  // 0x66. A wrong secret also gives a key, which is why the verifier has to be consulted.
  auto key = vc::Xor(secret, p.share);
  if (!key) return key;
  // From here on a candidate key exists, so the failures below go through this to wipe it first.
  auto fail = [&](Failure f) -> Result<std::string> {
    vc::Wipe(*key);
    return std::unexpected(std::move(f));
  };
  auto iv = Hex(p.keys.IV);
  if (!iv) return fail(iv.error());
  auto ver = Base64(p.vault.Verifier);
  if (!ver) return fail(ver.error());
  auto plain = vc::AesCbcDecrypt(*key, *iv, *ver);
  if (!plain) return fail(plain.error());
  // The verifier decrypts to the share written in hex. HexPrefix stops at the first character that
  // is not hex, which drops block filler after the digits.
  std::string read = vc::HexPrefix(*plain);
  // The lengths are compared first because CRYPTO_memcmp reads the same number of bytes from both
  // sides. Its running time does not depend on where they differ.
  bool same = read.size() == p.share.size() && CRYPTO_memcmp(read.data(), p.share.data(), read.size()) == 0;
  if (!same) return fail(Failure{"Vault secret not verified"});
  return key;
}

// The stored value for a typed secret key (base64): the secret encrypted under the user's public key.
Result<std::string> VerifySecretKey(const std::string& vaultId, std::string_view vskb64) {
  VaultParts p;
  if (auto r = LoadParts(vaultId, p); !r) return std::unexpected(r.error());
  auto secret = Base64(vskb64);
  if (!secret) return std::unexpected(secret.error());
  // The key is formed only to check the secret and is wiped again. What gets stored is the
  // encrypted secret, from which GetVaultKey forms the key anew.
  auto key = VerifiedKey(p, *secret);
  if (!key) {
    vc::Wipe(*secret);
    return std::unexpected(key.error());
  }
  vc::Wipe(*key);
  // OAEP is randomised: encrypting the same secret twice gives different texts, so two stored
  // values that differ may still hold the same secret.
  auto enc = vc::RsaOaepEncrypt(p.keys.PublicKey, *secret);
  vc::Wipe(*secret);
  if (!enc) return std::unexpected(enc.error());
  return lib::codec::Base64Encode(*enc);
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Asks the user for the vault's secret key, one prompt at a time. unusable: the stored value found unusable
// (nullopt: none was stored); when another task stored a different value while this one waited, that value
// is returned without asking. A key that does not verify gives "" and no error.
Result<std::string> AskVaultSecretKey(const std::string& vaultId,
                                      const std::optional<std::string>& unusable) {
  // Held while the prompt is open and until the answer is stored. If two tasks both find nothing
  // stored, the first asks and writes; the second then reads that value below and returns without
  // a prompt.
  std::lock_guard lock(g_vault_mux);
  if (auto now = platform::ReadSecret(kService, vaultId); now && (!unusable || *now != *unusable)) return now;
  auto vault = FindVault(vaultId);
  if (!vault) return Fail("Vault not found");
  auto answer = input::Ui().Prompt(fmt::format("Enter '{}' Vault Secret Key", vault->Name), U'*', {});
  if (!answer) return std::unexpected(answer.error());
  auto stored = VerifySecretKey(vaultId, TrimBlanks(*answer));
  vc::Wipe(*answer);
  // Any failure of VerifySecretKey ends up here, not only a mismatch; GetVaultKey reports the
  // empty string as "Vault secret not verified".
  if (!stored) return std::string();
  // A failed write only means the user is asked again next time.
  (void)platform::WriteSecret(kService, vaultId, *stored);
  return stored;
}

// The vault key, formed anew: the user's secret (from the secret store, else asked) XOR the vault's share.
// A stored value that no longer decrypts or no longer verifies counts as absent, so the user is asked again
// rather than locked out.
Result<std::string> GetVaultKey(const std::string& vaultId) {
  VaultParts p;
  if (auto r = LoadParts(vaultId, p); !r) return std::unexpected(r.error());
  // Serves both the value found in the store and the one AskVaultSecretKey returns, so a value
  // stored meanwhile by another task is checked against the verifier too.
  auto fromStored = [&](std::string_view b64) -> Result<std::string> {
    auto enc = Base64(b64);
    if (!enc) return std::unexpected(enc.error());
    auto secret = vc::RsaOaepDecrypt(p.privatePem, *enc);
    if (!secret) return std::unexpected(secret.error());
    auto key = VerifiedKey(p, *secret);
    vc::Wipe(*secret);
    return key;
  };
  std::optional<std::string> stored;
  if (auto s = platform::ReadSecret(kService, vaultId)) {
    stored = std::move(*s);
    // The reason for a failure is dropped on purpose of asking again: stored stays set, and
    // AskVaultSecretKey uses it to tell this unusable value from a newer one.
    if (auto key = fromStored(*stored)) return key;
  }
  auto asked = AskVaultSecretKey(vaultId, stored);
  if (!asked) return std::unexpected(asked.error());
  if (asked->empty()) return Fail("Vault secret not verified");
  return fromStored(*asked);
}

// The item comes back with its data decoded from hex but still encrypted; GetVaultItem decrypts
// it.
Result<Item> FetchVaultItem(const std::string& vaultId, const std::string& itemId) {
  ItemsGetAnswer ans;
  auto client = Client(VaultToken());
  std::string url =
      ApiUrl() + "/v1/vaults.items.get?vault_id=" + QueryEscape(vaultId) + "&item_id=" + QueryEscape(itemId);
  if (!client.Get(url, &ans)) return Fail("Server connection failed");
  if (!ans.OK) return Fail("Failed to get item");
  auto data = Hex(ans.Data);
  if (!data) return std::unexpected(data.error());
  ans.Entry.Data = std::move(*data);
  return std::move(ans.Entry);
}

Result<std::string> DecryptItem(const std::string& key, const std::string& data) {
  auto keys = Keys();
  if (!keys) return Fail("vaults are not open");
  auto iv = Hex(keys->IV);
  if (!iv) return std::unexpected(iv.error());
  auto plain = vc::AesCbcDecrypt(key, *iv, data);
  if (!plain) return plain;
  // The block padding is removed here, whereas GetPrivateKey leaves the filler after the PEM text.
  return vc::Unpad(std::move(*plain));
}

}  // namespace

// Derives in two steps: HKDF turns the id and salt into 32 bytes, and PBKDF2 stretches the
// password with these over 100000 rounds into the 32-byte master key. A malformed salt does not
// stop it: "0a1" counts as the single byte 0a.
void SetMasterKey(const std::string& id, const std::string& password, const std::string& saltHex) {
  std::string salt = LenientHex(saltHex);
  auto derived = lib::srp::HkdfSha256(
      std::span(reinterpret_cast<const std::uint8_t*>(id.data()), id.size()),
      std::span(reinterpret_cast<const std::uint8_t*>(salt.data()), salt.size()), {}, 32);
  std::string mk;
  if (derived) {
    // PBKDF2 is salted with the 64 hex characters, not the 32 raw bytes. Using the raw bytes would
    // give another key, and existing private keys would no longer decrypt.
    std::string hex = lib::srp::EncodeHex(*derived);
    auto key = lib::srp::Pbkdf2Sha256(
        std::span(reinterpret_cast<const std::uint8_t*>(password.data()), password.size()),
        std::span(reinterpret_cast<const std::uint8_t*>(hex.data()), hex.size()), 100000, 32);
    if (key) {
      mk = BytesOf(*key);
      OPENSSL_cleanse(key->data(), key->size());
    }
    vc::Wipe(hex);
    OPENSSL_cleanse(derived->data(), derived->size());
  }
  // The slow derivation is over before the lock is taken. If it failed, mk is empty and still
  // replaces the old key, so the key of an earlier login does not linger.
  std::unique_lock lock(g_chain_mu);
  vc::Wipe(g_chain.mk);
  g_chain.mk = std::move(mk);
}

// Runs an SRP exchange of its own, apart from the login's, over the 4096-bit group. The challenge
// gives salt and B, the client answers with A and M1, and the key set is stored only after the
// server's M2 has checked.
Result<void> OpenVaults(const std::string& token, const std::string& id, const std::string& password) {
  RememberToken(token);
  const std::string base = ApiUrl();
  auto client = Client(token);
  VaultChallengeAnswer ch;
  if (!client.Get(base + "/v1/vaults.challenge", &ch)) return Fail("Server connection failed");
  // Failures that go through this are also written to the console; the others are only returned.
  auto line = [](std::string text) -> Result<void> {
    runtime::ConsoleError(text);
    return Fail(std::move(text));
  };
  if (!ch.OK) return line("Failed to get vault challenge");
  lib::srp::Bytes a = lib::srp::GenKey();
  auto group = lib::srp::GetParams(4096);
  if (!group) return std::unexpected(group.error());
  auto salt = lib::srp::DecodeHex(ch.Salt);
  if (!salt) return line("Failed to get a valid salt");
  auto b = lib::srp::DecodeHexNumber(ch.B);
  if (!b) return line("Failed to get a valid public key");
  auto srp = lib::srp::NewClient(*group, *salt, id, password, a);
  // The local private value is not read again after NewClient, so it is wiped before the error
  // check and thus on failure as well.
  OPENSSL_cleanse(a.data(), a.size());
  if (!srp) return std::unexpected(srp.error());
  // B enters the computation of M1, so it must be set first; a B that SetB refuses ends the
  // exchange before a proof is sent.
  if (auto r = srp->SetB(*b); !r) return r;
  auto m1 = srp->ComputeM1();
  if (!m1) return std::unexpected(m1.error());
  VaultOpenRequest req{lib::srp::EncodeHex(*m1), lib::srp::EncodeHex(srp->ComputeA())};
  VaultOpenAnswer open;
  if (!client.Post(base + "/v1/vaults.open", lib::http::Body::Record(req), &open)) {
    return line("Failed to get a response");
  }
  if (!open.OK) return Fail(open.ErrCode);
  auto m2 = lib::srp::DecodeHexNumber(open.M2);
  if (!m2) return Fail("M2 didn't check");
  // M2 shows that the server knows the verifier for this password. Without this check, keys from a
  // server that does not would be stored.
  if (auto r = srp->CheckM2(*m2); !r) return r;
  if (!open.Keys) return Fail("vaults.open gave no keys");
  SetKeySet(std::move(open.Keys));
  return {};
}

Result<void> GetVaults(const std::string& token) {
  RememberToken(token);
  VaultsListAnswer ans;
  auto client = Client(token);
  if (auto r = client.Get(ApiUrl() + "/v1/vaults.list", &ans); !r) {
    runtime::ConsoleError("Server connection failed");
    return std::unexpected(r.error().ToFailure());
  }
  if (!ans.OK) runtime::ConsoleError("Failed to get vaults");
  std::unique_lock lock(g_chain_mu);
  // Merges into the map: a vault with a known id is replaced, and one that is no longer listed
  // stays until ResetVaults.
  for (auto& v : ans.Vaults) {
    // Copied out first, so the map key does not depend on a record that is being moved from.
    std::string key = v.ID;
    g_chain.vaults.insert_or_assign(std::move(key), std::move(v));
  }
  return {};
}

// Looks in the cache, then fetches, then forms the key. With the fetch first, an item that cannot
// be had does not lead to a prompt for the secret key.
Result<Item> GetVaultItem(const std::string& vaultId, const std::string& itemId) {
  // Registered once for the process, as each further call would add the hook again. It drops the
  // decrypted items when the runtime stops.
  std::call_once(g_hook_once, [] { runtime::AddStopHook(ClearCachedItems); });
  auto cacheKey = std::make_pair(vaultId, itemId);
  {
    // Released before the fetch and a possible prompt. Two tasks that miss at the same time
    // therefore both fetch, and the later result replaces the earlier one.
    std::lock_guard lock(g_items_mu);
    if (auto it = g_items.find(cacheKey); it != g_items.end()) return it->second;
  }
  auto item = FetchVaultItem(vaultId, itemId);
  if (!item) return item;
  auto key = GetVaultKey(vaultId);
  if (!key) return std::unexpected(key.error());
  auto plain = DecryptItem(*key, item->Data);
  vc::Wipe(*key);
  if (!plain) return std::unexpected(plain.error());
  vc::Wipe(item->Data);
  item->Data = std::move(*plain);
  std::lock_guard lock(g_items_mu);
  // The cache keeps its own copy, so a caller may change the returned item. Failures are not
  // cached and are tried again on the next call.
  g_items.insert_or_assign(std::move(cacheKey), *item);
  return item;
}

void ClearCachedItems() {
  std::lock_guard lock(g_items_mu);
  // clear() only frees the memory, so the plain text is overwritten first. Copies already handed
  // to callers are not reached.
  for (auto& [k, item] : g_items) vc::Wipe(item.Data);
  g_items.clear();
}

// An empty url goes back to the runtime's ApiURL().
void SetVaultApiUrl(const std::string& url) {
  std::unique_lock lock(g_chain_mu);
  g_chain.apiUrl = url;
}

// nullopt closes the vaults again: item reads that are not served from the cache then fail.
void SetKeySet(std::optional<KeySet> keys) {
  std::unique_lock lock(g_chain_mu);
  g_chain.keySet = std::move(keys);
}

// Clears the items before taking g_chain_mu, so the two locks are not nested. Secrets in the
// platform's store are left alone, so the next login need not ask for them.
void ResetVaults() {
  ClearCachedItems();
  std::unique_lock lock(g_chain_mu);
  vc::Wipe(g_chain.mk);
  g_chain.keySet.reset();
  g_chain.vaults.clear();
  g_chain.token.clear();
  g_chain.apiUrl.clear();
}

}  // namespace kv::session
