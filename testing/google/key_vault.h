// Test helper for the nodes that read a Google service-account key from the vault: the key as a document
// item of the test cloud's fixtures (session::testing::OneVaultFixtures). Header-only.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "session/vault_testing.h"

namespace kv::testing {

// A document item (category 6) whose content is `content`.
inline nlohmann::json DocumentItem(const std::string& id, const std::string& content) {
  return {{"id", id}, {"category", 6}, {"data", {{"filename", "key.json"}, {"content", content}}}};
}

}  // namespace kv::testing
