// The vault item node's behaviour.
#include "nodes/vault/get_item.h"

#include "runtime/value.h"

namespace kv::nodes::vault {
namespace {

// Applied to both the vault and the item id, so neither form of an empty choice gets as far as a
// fetch.
bool Unselected(const std::string& id) { return id.empty() || id == "_"; }

}  // namespace

runtime::Outcome<runtime::Reply> VaultGetItemNode::Work(const runtime::Context&, std::string_view,
                                                        nlohmann::json& msg) {
  const auto& cred = config_.OptCredentials;
  // A missing member is tested before cred is dereferenced. The vault is checked ahead of the
  // item, so when neither is chosen the vault error is the one reported.
  if (!cred || Unselected(cred->VaultId)) {
    return runtime::Failed("Core.Vault.GetItem.ErrVault", "Vault has to be selected");
  }
  if (Unselected(cred->ItemId)) {
    return runtime::Failed("Core.Vault.GetItem.ErrVaultItem", "Vault item has to be  selected");
  }
  auto rec = session::GetCredentials(cred->VaultId, cred->ItemId);
  if (!rec) return runtime::Failed("Core.Vault.GetItem.ErrCredentials", "Credentials parse error");
  nlohmann::json value = session::CredentialJson(*rec);
  if (auto r = runtime::SetInterfaceValue(msg, config_.OutItem, std::move(value)); !r) {
    return std::unexpected(std::move(r).error());
  }
  // The item was written into msg in place, so the reply keeps the other members: {"id":"m","a":1}
  // comes out with "cred" added and "a" still 1.
  return runtime::Reply::Encode();
}

}  // namespace kv::nodes::vault
