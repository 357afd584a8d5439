// The vault check and the login of the IMAP node types.
#include "nodes/mail/imap_node.h"

#include <limits>

namespace kv::nodes::mail {

// Turns a node's credential option into an e-mail record and a server entry into a logged-in
// client. The checks go from vault to item to fetched record, so the first gap decides the
// message, and ref is dereferenced only after the vault check has shown that it is set.
runtime::Outcome<> CheckVault(const std::optional<session::Credentials>& ref, const std::string& code) {
  if (!ref || Unselected(ref->VaultId)) return runtime::Failed(code, "Vault has to be selected");
  return {};
}

runtime::Outcome<session::EmailItem> EmailCredentials(const std::optional<session::Credentials>& ref,
                                                      const std::string& code) {
  if (auto v = CheckVault(ref, code); !v) return std::unexpected(v.error());
  if (Unselected(ref->ItemId)) return runtime::Failed(code, "Vault item has to be selected");
  auto rec = session::GetCredentials(ref->VaultId, ref->ItemId);
  if (!rec) return runtime::Failed(code, "Credentials parse error");
  // The fetched record can hold other kinds of item; only an e-mail item passes.
  const auto* item = std::get_if<session::EmailItem>(&*rec);
  if (!item) return runtime::Failed(code, "Credentials parse error");
  return *item;
}

runtime::Outcome<std::unique_ptr<imap::Client>> Login(const session::InboxServer& inbox,
                                                      const std::string& dial_code,
                                                      const std::string& login_code) {
  // Checked before the cast, which would wrap: port 66529 would silently become 993.
  if (inbox.Port < 0 || inbox.Port > std::numeric_limits<std::uint16_t>::max())
    return runtime::Failed(dial_code,
                           "dial tcp " + inbox.Server + ":" + std::to_string(inbox.Port) + ": invalid port");
  auto c = imap::Client::DialTLS(inbox.Server, static_cast<std::uint16_t>(inbox.Port));
  if (!c) return runtime::Failed(dial_code, c.error().text);
  if (auto r = (*c)->Login(inbox.Username, inbox.Password); !r) {
    (*c)->Close();
    return std::unexpected(CommandFailed(login_code, r.error()));
  }
  // Ownership passes to the caller, who then has to end the session.
  return std::move(*c);
}

}  // namespace kv::nodes::mail
