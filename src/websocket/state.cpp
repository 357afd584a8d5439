// Process-wide values of the WebSocket client.
#include "websocket/state.h"

#include <mutex>

#include "websocket/client.h"

namespace kv::websocket::state {
namespace {

// Guards the two pointers below; disconnected is atomic and is read without it.
std::mutex mu;
// The holders are never deleted, so static destruction at exit does not release a client or
// connection.
std::shared_ptr<WSClient>* current = new std::shared_ptr<WSClient>;
std::shared_ptr<Connection>* dialing = new std::shared_ptr<Connection>;

}  // namespace

std::atomic<bool> disconnected{false};

void SetCurrent(std::shared_ptr<WSClient> c) {
  // Declared before the lock, hence destroyed after it: if this was the last reference, the
  // client's destructor runs with mu free.
  std::shared_ptr<WSClient> old;
  std::lock_guard lock(mu);
  old = std::exchange(*current, std::move(c));  // released after the lock
}

std::shared_ptr<WSClient> Current() {
  std::lock_guard lock(mu);
  // The copy keeps the client alive for the caller even if SetCurrent replaces it meanwhile.
  return *current;
}

void SetDialing(std::shared_ptr<Connection> c) {
  std::shared_ptr<Connection> old;
  std::lock_guard lock(mu);
  old = std::exchange(*dialing, std::move(c));
}

std::shared_ptr<Connection> Dialing() {
  std::lock_guard lock(mu);
  return *dialing;
}

}  // namespace kv::websocket::state
