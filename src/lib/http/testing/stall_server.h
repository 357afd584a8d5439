// Test support for the stop of HTTP calls: a loopback server that accepts connections and never answers
// (or answers with a header and then trickles its body one byte at a time), and a timer that stops a call
// once the server holds its connection and measures how long the call took to return after that.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace kv::lib::http::testing {

class StallServer {
 public:
  enum class Mode {
    kSilent,   // reads the request and never answers
    kTrickle,  // answers 200 with a long declared body and sends one byte of it every 100 ms
  };
  explicit StallServer(Mode mode = Mode::kSilent);
  ~StallServer();  // closes every connection it holds
  StallServer(const StallServer&) = delete;
  StallServer& operator=(const StallServer&) = delete;

  int Port() const;
  // "http://127.0.0.1:<port>"
  std::string Url() const;
  // True once a connection has been accepted (false after timeout).
  bool WaitForConnection(std::chrono::milliseconds timeout);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Runs call on this thread; as soon as the server holds a connection (or after 5 s without one), runs stop
// on another thread. Returns the time from the stop to the call's return.
std::chrono::milliseconds TimeFromStopToReturn(StallServer& server, const std::function<void()>& stop,
                                               const std::function<void()>& call);

}  // namespace kv::lib::http::testing
