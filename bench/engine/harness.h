// What the engine benches share: an embedded broker on a free port with the bus connected to it, and a
// count of messages that reached the end of a chain, which the sending thread can wait for.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

#include "messaging/conn.h"
#include "messaging/server.h"

namespace kv::bench {

// Starts the broker on a free port and connects the bus to it; null (after a line on standard error) when
// the bus cannot connect.
inline std::unique_ptr<messaging::Broker> StartBus() {
  messaging::ServerOptions o;
  o.Port = 0;
  auto broker = messaging::RunServer(o);
  if (!messaging::ConnectSelf(messaging::ConnectOptionsFor(o, *broker))) {
    std::fprintf(stderr, "cannot connect to the embedded broker\n");
    return nullptr;
  }
  return broker;
}

// A count of messages that reached the end of a chain. The waiter is woken once the count reaches what
// it waits for, not at every count, so the chain's last node does not pay a wake-up per message.
class Counter {
 public:
  void Add() {
    std::lock_guard lock(mu_);
    if (++n_ == want_) cv_.notify_all();
  }
  // Waits until the count reaches want (one waiter at a time).
  void WaitFor(long want) {
    std::unique_lock lock(mu_);
    want_ = want;
    cv_.wait(lock, [&] { return n_ >= want; });
    want_ = -1;
  }
  long Count() {
    std::lock_guard lock(mu_);
    return n_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  long n_ = 0;
  long want_ = -1;
};

}  // namespace kv::bench
