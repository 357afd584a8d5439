// Helpers for the broker's tests: a raw protocol client, a spare port and Debian's nats-server as the
// reference peer.
#pragma once

#include <gtest/gtest.h>

#include <asio.hpp>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "platform/home.h"

namespace kv::messaging::broker::testing {

inline int SparePort() {
  asio::io_context io;
  asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

struct Transcript {
  std::string info;   // the INFO line the server greeted with
  std::string reply;  // everything after it
  bool closed = false;
  bool operator==(const Transcript& o) const { return reply == o.reply && closed == o.closed; }
};

inline std::ostream& operator<<(std::ostream& os, const Transcript& t) {
  std::string shown;
  for (char c : t.reply) {
    if (c == '\r')
      shown += "\\r";
    else if (c == '\n')
      shown += "\\n";
    else
      shown += c;
  }
  return os << "\"" << shown << "\"" << (t.closed ? " +closed" : "");
}

// A plain TCP client speaking the protocol by hand.
class RawClient {
 public:
  bool Connect(int port, std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) {
    std::error_code ec;
    socket_.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
    if (ec) return false;
    // Read up to the end of the INFO line.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (buf_.find("\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      if (!ReadSome(std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now())))
        break;
    }
    return buf_.find("\r\n") != std::string::npos;
  }

  void Send(std::string_view bytes) {
    std::error_code ec;
    asio::write(socket_, asio::buffer(bytes.data(), bytes.size()), ec);
  }

  // Reads until the peer closes or nothing has come for `quiet`.
  Transcript ReadAll(std::chrono::milliseconds quiet = std::chrono::milliseconds(80)) {
    while (ReadSome(quiet)) {
    }
    Transcript t;
    auto eol = buf_.find("\r\n");
    if (eol != std::string::npos) {
      t.info = buf_.substr(0, eol);
      t.reply = buf_.substr(eol + 2);
    } else {
      t.reply = buf_;
    }
    t.closed = closed_;
    return t;
  }

  // Reads until `want` has arrived after INFO, the peer closes or `timeout` passes.
  bool WaitFor(std::string_view want, std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (buf_.find(want) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      if (!ReadSome(std::chrono::milliseconds(50)) && closed_) break;
    }
    return buf_.find(want) != std::string::npos;
  }

  // Reads until anything has arrived after INFO, the peer closes or `timeout` passes.
  bool WaitForReply(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    auto replied = [&] { return buf_.size() > buf_.find("\r\n") + 2; };
    while (!replied() && std::chrono::steady_clock::now() < deadline) {
      if (!ReadSome(std::chrono::milliseconds(50)) && closed_) break;
    }
    return replied();
  }

  bool closed() const { return closed_; }
  const std::string& received() const { return buf_; }

 private:
  // False on time-out or close.
  bool ReadSome(std::chrono::milliseconds timeout) {
    if (closed_) return false;
    char tmp[65536];
    std::size_t got = 0;
    bool done = false;
    socket_.async_read_some(asio::buffer(tmp), [&](std::error_code ec, std::size_t n) {
      done = true;
      if (ec && ec != asio::error::operation_aborted) closed_ = true;
      got = n;
    });
    io_.restart();
    io_.run_for(timeout);
    if (!done) {
      socket_.cancel();
      io_.restart();
      io_.run();
      if (got == 0) return false;
    }
    buf_.append(tmp, got);
    return got > 0;
  }

  asio::io_context io_;
  asio::ip::tcp::socket socket_{io_};
  std::string buf_;
  bool closed_ = false;
};

// Debian's nats-server on a spare loopback port with a 256-byte control line (and any further settings
// given in its configuration syntax), stopped on destruction.
class ReferenceServer {
 public:
  explicit ReferenceServer(const std::string& extra_config = "") {
    port_ = SparePort();
    dir_ = platform::TempDir() + "/nats-ref-" + std::to_string(port_);
    std::system(("mkdir -p " + dir_).c_str());
    std::ofstream(dir_ + "/nats.conf") << "listen: 127.0.0.1:" << port_ << "\nmax_control_line: 256\n"
                                       << "pid_file: \"" << dir_ << "/nats.pid\"\n"
                                       << extra_config;
    std::string cmd = "timeout 300 nats-server -c " + dir_ + "/nats.conf >" + dir_ + "/nats.log 2>&1 &";
    if (std::system(cmd.c_str()) != 0) return;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      RawClient probe;
      if (probe.Connect(port_, std::chrono::milliseconds(500))) {
        ok_ = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~ReferenceServer() { std::system(("kill $(cat " + dir_ + "/nats.pid 2>/dev/null) 2>/dev/null").c_str()); }
  bool ok() const { return ok_; }
  int port() const { return port_; }

 private:
  int port_ = 0;
  std::string dir_;
  bool ok_ = false;
};

}  // namespace kv::messaging::broker::testing
