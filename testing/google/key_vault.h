// Test helper for the nodes that read a Google service-account key from the vault: the test cloud's
// fixtures for one user with one vault "v1" holding the given items. Header-only.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "runtime/vault_testing.h"

namespace kv::testing {

// A document item (category 6) whose content is `content`.
inline nlohmann::json DocumentItem(const std::string& id, const std::string& content) {
  return {{"id", id}, {"category", 6}, {"data", {{"filename", "key.json"}, {"content", content}}}};
}

// The fixtures of a workspace whose user (runtime::testing::kVaultUser) has the vault "v1" ("Main") with
// `items`, its secret key being `secret` (base64).
inline nlohmann::json OneVaultFixtures(const nlohmann::json& items, const std::string& secret) {
  nlohmann::json vaults =
      nlohmann::json::array({{{"id", "v1"}, {"name", "Main"}, {"secret_key", secret}, {"items", items}}});
  return {{"workspaces",
           {{{"domain", "*"},
             {"users",
              {{{"username", runtime::testing::kVaultUser},
                {"password", runtime::testing::kVaultPassword},
                {"salt", runtime::testing::kVaultLoginSalt},
                {"vaults", vaults}}}}}}}};
}

}  // namespace kv::testing
