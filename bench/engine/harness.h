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

// A count of messages that reached the end of a chain.
class Counter {
 public:
  // Waiters are woken every `wake_every` counts (1: at each).
  explicit Counter(long wake_every = 1) : wake_every_(wake_every) {}
  void Add() {
    std::lock_guard lock(mu_);
    if (++n_ % wake_every_ == 0) cv_.notify_all();
  }
  // Waits until the count reaches want; want must be a multiple of wake_every.
  void WaitFor(long want) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return n_ >= want; });
  }
  long Count() {
    std::lock_guard lock(mu_);
    return n_;
  }

 private:
  const long wake_every_;
  std::mutex mu_;
  std::condition_variable cv_;
  long n_ = 0;
};

}  // namespace kv::bench
