// The system secret store: small password entries kept per service and account, readable only by the
// user. The robot keeps only encrypted values here (the vault secret keys, wrapped with the user's key).
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace kv::platform {

// The value stored for (service, account). Fails when there is no entry, when the entry is not a regular
// file owned by the user (a symbolic link included), or when it cannot be read.
Result<std::string> ReadSecret(std::string_view service, std::string_view account);

// Stores value for (service, account), replacing an earlier entry atomically. An empty service or account
// fails.
Result<void> WriteSecret(std::string_view service, std::string_view account, std::string_view value);

// Removes the entry; an absent entry is no failure.
Result<void> DeleteSecret(std::string_view service, std::string_view account);

// The folder holding the entries (~/.config/kelvardine/secrets); tests look at modes and names.
Result<std::string> SecretStoreDir();

}  // namespace kv::platform
