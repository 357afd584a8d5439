// The vault key chain: the master key derived from the login password, the user's RSA key set obtained by
// opening the vaults (SRP-6a), the vault list, each vault's secret key (asked once, verified, kept in the
// secret store in encrypted form) and the fetching, decryption and caching of vault items.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/decode.h"
#include "platform/result.h"

namespace kv::session {

// One entry of the vault list.
struct Vault {
  std::string ID;
  std::string Name;
  std::string Description;
  std::string Verifier;     // base64 of the verifier block
  std::int32_t Items = 0;   // number of items; not used
  std::string EncVaultKey;  // base64 of the vault's share, RSA-encrypted for the user
};
KV_JSON_RECORD(Vault, KV_NAMED(ID, "id"), KV_NAMED(Name, "name"), KV_NAMED(Description, "description"),
               KV_NAMED(Verifier, "verifier"), KV_NAMED(Items, "items"),
               KV_NAMED(EncVaultKey, "enc_vault_key"))

// The user's key pair as the cloud keeps it: the private key encrypted with the master key.
struct KeySet {
  std::string PublicKey;      // PEM, PKIX
  std::string EncPrivateKey;  // hex
  std::string IV;             // hex, 16 bytes
};
KV_JSON_RECORD(KeySet, KV_NAMED(PublicKey, "pub_key"), KV_NAMED(EncPrivateKey, "enc_priv_key"),
               KV_NAMED(IV, "iv"))

// A vault item as fetched: Data holds the encrypted bytes, then the decrypted item.
struct Item {
  std::string ID;
  std::int64_t Category = 0;
  std::string Name;
  std::string Data;  // not part of the JSON
};
KV_JSON_RECORD(Item, KV_NAMED(ID, "id"), KV_NAMED(Category, "category"), KV_NAMED(Name, "name"))

// Derives the master key from the user identity, the password and the login challenge's salt (hex; on
// malformed text the bytes decoded before the fault). Kept in memory only.
void SetMasterKey(const std::string& id, const std::string& password, const std::string& saltHex);

// Opens the vaults with SRP-6a against /v1/vaults.challenge and /v1/vaults.open and keeps the returned key
// set for the process. On failure no key set is kept and every later item request fails.
kv::Result<void> OpenVaults(const std::string& token, const std::string& id, const std::string& password);

// Reads /v1/vaults.list into the vault table. Fails only when the request fails; an answer with "ok" false
// logs "Failed to get vaults" and leaves the table as it was.
kv::Result<void> GetVaults(const std::string& token);

// The decrypted item (Data replaced by the plaintext), from the item cache or fetched and decrypted. The
// cache is keyed by vault id and item id together and emptied when a flow stops.
kv::Result<Item> GetVaultItem(const std::string& vaultId, const std::string& itemId);

// Empties the item cache (installed as a flow stop hook on first use).
void ClearCachedItems();

// The API base URL of the vault calls; while unset (or set to ""), ApiURL() of the workspace is used. Item
// requests carry the token last given to OpenVaults or GetVaults, else the login's Token().
// SetKeySet: direct access to the key set (tests); nullopt forgets it.
void SetVaultApiUrl(const std::string& url);
void SetKeySet(std::optional<KeySet> keys);
// Forgets master key, key set, vault table, token, API base and cached items (tests).
void ResetVaults();

}  // namespace kv::session
