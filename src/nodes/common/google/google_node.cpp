// The key lookup and the client of a Google node.
#include "nodes/common/google/google_node.h"

namespace kv::nodes::common::google {

// Fetches the service-account key from the vault and opens a service client with it. OpenClient
// asks GetCredentialsJSON first and goes on to create the client only when a key came back. The
// two failures carry separate codes from the ClientSetup.
Result<std::string> GetCredentialsJSON(const std::optional<session::Credentials>& ref) {
  if (!ref || Unselected(ref->VaultId) || Unselected(ref->ItemId)) return Fail("no key selected");
  auto rec = session::GetCredentials(ref->VaultId, ref->ItemId);
  if (!rec) return Fail("no key");
  // Null when the fetched record holds another kind of item.
  const auto* doc = std::get_if<session::DocumentItem>(&*rec);
  if (!doc) return Fail("not a document");
  return doc->Content;
}

runtime::Outcome<std::shared_ptr<ServiceClient>> OpenClient(const std::optional<session::Credentials>& ref,
                                                            const ClientSetup& setup) {
  auto key = GetCredentialsJSON(ref);
  // The key's own reason is dropped here: "not a document" also reaches the flow as "Credentials
  // error".
  if (!key) return runtime::Failed(setup.key, "Credentials error");
  auto client = ServiceClient::Create(*key, setup.service);
  if (!client) return runtime::Failed(setup.client, client.error().text);
  return std::move(*client);
}

}  // namespace kv::nodes::common::google
