// Process-wide values shared by the WebSocket client and its reconnecting loop.
#pragma once

#include <atomic>
#include <memory>

#include "lib/ws/connection.h"

namespace kv::websocket {

class WSClient;
using lib::ws::Connection;

namespace state {

// Set by the "disconnect" command; ends the reconnecting loop.
extern std::atomic<bool> disconnected;

void SetCurrent(std::shared_ptr<WSClient> c);
std::shared_ptr<WSClient> Current();

// The connection being dialled, so that a shutdown can abandon the dial. Cleared with nullptr.
void SetDialing(std::shared_ptr<Connection> c);
std::shared_ptr<Connection> Dialing();

}  // namespace state
}  // namespace kv::websocket
