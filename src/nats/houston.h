// The control subject "Houston": the services plug-in processes ask the engine for over the bus — report a
// node error, read and write flow variables, and fetch vault credentials.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kv::nats {

// Command numbers of a control message {"cmd", "data"}.
enum class MsgType : std::int8_t { ErrorEvent = 0, GetVariable = 1, SetVariable = 2, GetCredentials = 3 };

// Resolves a vault reference into the JSON text of the item's record; nullopt when it cannot be fetched.
using CredentialsFetcher =
    std::function<std::optional<std::string>(const std::string& vaultId, const std::string& itemId)>;
// Installs the vault lookup used by command 3 (none: every item counts as one that cannot be fetched).
void SetCredentialsFetcher(CredentialsFetcher f);

// Subscribes "Houston" on the robot's bus connection; fails without a connection.
Result<void> SubscribeHouston();
void UnsubscribeHouston();

// Handles one control message. A message that cannot be served gets no reply; nothing is logged.
void HoustonHandler(std::string_view data, std::string_view reply);

}  // namespace kv::nats
