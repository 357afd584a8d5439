// A small stand-in for the cloud's WebSocket proxy (plain or TLS) and an HTTP CONNECT proxy, both on
// 127.0.0.1, for the WebSocket client's tests. The cloud runs only inside its calls, on the test's thread;
// the proxy runs on a thread of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kv::websocket::testing {

using std::chrono::milliseconds;
inline constexpr milliseconds kWait{10000};

// One accepted WebSocket connection.
class Session {
 public:
  virtual ~Session() = default;
  std::string target;         // the request target of the upgrade ("/robot")
  std::string authorization;  // its Authorization header
  bool close_frame = false;   // ExpectClosed saw the client's close frame
  // One frame (text unless binary); false when the write fails.
  virtual bool Send(const std::string& payload, bool binary = false) = 0;
  // The next data frame; nothing on a close, an error or the time-out.
  virtual std::optional<std::string> Read(milliseconds timeout = kWait) = 0;
  // Reads until the client's close frame (answered) or the connection's end: true, or false after the
  // time-out or when a data frame comes first.
  virtual bool ExpectClosed(milliseconds timeout = kWait) = 0;
  // Closes the TCP connection without a close frame.
  virtual void Drop() = 0;
};

class TestCloud {
 public:
  // Plain ws:// without a certificate; wss:// with one (PEM files).
  TestCloud();
  TestCloud(const std::string& cert_pem, const std::string& key_pem);
  ~TestCloud();

  std::uint16_t port() const;
  std::string Url() const;  // "ws://127.0.0.1:<port>" or "wss://..."

  // The next connection with its (TLS and) WebSocket handshake; nullptr when the time-out passes or a
  // handshake fails.
  std::unique_ptr<Session> Accept(milliseconds timeout = kWait);
  // The next connection, whose upgrade is answered with 401; false on time-out.
  bool Refuse(milliseconds timeout = kWait);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Tunnels each CONNECT request to its target on 127.0.0.1 and records the request heads.
class TestProxy {
 public:
  TestProxy();
  ~TestProxy();
  std::uint16_t port() const;
  std::vector<std::string> Heads() const;  // every request head received, in order

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kv::websocket::testing
