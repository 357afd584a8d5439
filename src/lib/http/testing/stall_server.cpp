// The stalling loopback server on Asio, on its own thread.
#include "lib/http/testing/stall_server.h"

#include <array>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>
#include <utility>
// After <utility>: Boost 1.74's asio/awaitable.hpp uses std::exchange without including it.
#include <boost/asio.hpp>

namespace kv::lib::http::testing {

namespace asio = boost::asio;
using asio::ip::tcp;

// Runs a loopback listener whose handlers all execute on one thread inside io.run(), so the socket
// list needs no lock. The accepted count is also read by the test's thread, so mu guards it and cv
// announces it. Accept stores each connection, starts Drain on it and, in trickle mode, Trickle,
// then arms itself for the next one. The destructor stops the loop and joins the thread before the
// sockets go.
struct StallServer::State {
  Mode mode;
  asio::io_context io;
  // Port 0 lets the system pick a free port, which Port() reads back from the bound acceptor.
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  // A list, since pending handlers hold references to their socket and adding another must not
  // move it.
  std::list<tcp::socket> sockets;  // held open until the server ends
  std::mutex mu;
  std::condition_variable cv;
  int accepted = 0;
  std::thread thread;

  void Accept() {
    acceptor.async_accept([this](boost::system::error_code ec, tcp::socket s) {
      if (ec) return;
      sockets.push_back(std::move(s));
      {
        std::lock_guard lock(mu);
        ++accepted;
      }
      cv.notify_all();
      Drain(sockets.back(), std::make_shared<std::array<char, 4096>>());
      if (mode == Mode::kTrickle) Trickle(sockets.back(), std::make_shared<asio::steady_timer>(io), true);
      Accept();
    });
  }

  // Reads whatever the client sends, so that it is never held up writing its request.
  void Drain(tcp::socket& s, std::shared_ptr<std::array<char, 4096>> buf) {
    // The handler's copy of buf keeps the buffer alive until the read ends.
    s.async_read_some(asio::buffer(*buf), [this, &s, buf](boost::system::error_code ec, std::size_t) {
      if (!ec) Drain(s, buf);
    });
  }

  void Trickle(tcp::socket& s, std::shared_ptr<asio::steady_timer> timer, bool first) {
    static const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000000\r\n\r\n";
    static const std::string byte = " ";
    boost::system::error_code ec;
    asio::write(s, asio::buffer(first ? head : byte), ec);
    // A failed write ends the trickle: the timer is not armed again and goes with its last
    // handler.
    if (ec) return;
    timer->expires_after(std::chrono::milliseconds(100));
    timer->async_wait([this, &s, timer](boost::system::error_code e) {
      if (!e) Trickle(s, timer, false);
    });
  }
};

StallServer::StallServer(Mode mode) : state_(std::make_unique<State>()) {
  state_->mode = mode;
  // Queued before the thread starts, because run() returns at once when it has no work.
  state_->Accept();
  state_->thread = std::thread([s = state_.get()] { s->io.run(); });
}

StallServer::~StallServer() {
  state_->io.stop();
  state_->thread.join();
}

int StallServer::Port() const { return state_->acceptor.local_endpoint().port(); }

std::string StallServer::Url() const { return "http://127.0.0.1:" + std::to_string(Port()); }

bool StallServer::WaitForConnection(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, timeout, [this] { return state_->accepted > 0; });
}

std::chrono::milliseconds TimeFromStopToReturn(StallServer& server, const std::function<void()>& stop,
                                               const std::function<void()>& call) {
  std::mutex mu;
  bool returned = false;
  std::chrono::steady_clock::time_point stopped_at{};
  std::thread stopper([&] {
    server.WaitForConnection(std::chrono::seconds(5));
    {
      std::lock_guard lock(mu);
      // The call ended before any stop: stop is not run, and stopped_at keeps the epoch value that
      // yields max() below.
      if (returned) return;
      stopped_at = std::chrono::steady_clock::now();
    }
    stop();
  });
  call();
  auto end = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mu);
    returned = true;
  }
  // After the join stopped_at can be read without the lock.
  stopper.join();
  if (stopped_at == std::chrono::steady_clock::time_point{}) return std::chrono::milliseconds::max();
  return std::chrono::duration_cast<std::chrono::milliseconds>(end - stopped_at);
}

}  // namespace kv::lib::http::testing
