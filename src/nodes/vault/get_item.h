// The "vault-get-item" node type: puts the record of one vault item into the message or a variable, so
// that later nodes of the flow can use the credential.
#pragma once

#include <optional>

#include "json/decode.h"
#include "runtime/node.h"
#include "runtime/var.h"
#include "runtime/worker.h"
#include "session/credentials.h"

namespace kv::nodes::vault {

struct VaultGetItemConfig {
  runtime::CommonProperties Common;
  std::optional<runtime::Var> OutItem;                 // where the item's record goes
  std::optional<session::Credentials> OptCredentials;  // the vault and the item; "" or "_": not selected
};
KV_JSON_RECORD(VaultGetItemConfig, KV_EMBED(Common), KV_FIELD(OutItem), KV_FIELD(OptCredentials))

// Fails "Core.Vault.GetItem.ErrVault" / "...ErrVaultItem" when nothing is selected and
// "...ErrCredentials" "Credentials parse error" when the item cannot be fetched or read (the cause is not
// shown). A write failure through OutItem is returned as the value layer reports it.
class VaultGetItemNode : public runtime::Worker<VaultGetItemNode, VaultGetItemConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    auto codes = runtime::NodeCodes::Of("Core.Vault.GetItem");
    codes.pipeline.parse_code = "Core.Vault.ErrOnMessage";
    return codes;
  }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;
};

}  // namespace kv::nodes::vault
