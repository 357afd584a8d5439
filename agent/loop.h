// The agent's endless connection loop to the cloud's proxy.
#pragma once

#include <chrono>
#include <string>

namespace kv::agent {

// The loop's wait unit: one unit after a closed connection, 30 after a failed dial.
inline constexpr std::chrono::milliseconds kWaitTime{1000};

// Dials ProxyURL() + "/agent" with the machine information and the token and serves the connection; redials
// for ever. Console lines: "Connecting to <workspace>" (status "connecting"), "Connected to <workspace>"
// ("connected"), "Proxy Connection Closed" ("disconnected"), and at level error "Failed connecting,
// retrying in 30 seconds..." ("failed"); the dial's own error is not written. Never returns.
[[noreturn]] void RunLoop(std::string robotID, std::string token, std::string ws);

}  // namespace kv::agent
