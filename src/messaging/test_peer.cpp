// nats-server as a child process for tests.
#include "messaging/test_peer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace kv::messaging::testing {

// Spawns the server with a directory of its own, then polls for the ports file, which tells both
// that it listens and where. A child that is not ready in time is stopped before the error
// returns.
Result<void> NatsServerPeer::Start(const ServerOptions& opts, std::chrono::milliseconds ready) {
  // Ends the child of an earlier Start; otherwise pid_ and dir_ would be overwritten and that
  // process left running.
  Stop();
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp && *tmp ? tmp : "/tmp";
  // The process id keeps test processes apart, the object's address keeps peers within one process
  // apart.
  dir_ = base + "/nats-peer-" + std::to_string(::getpid()) + "-" +
         std::to_string(reinterpret_cast<std::uintptr_t>(this));
  std::filesystem::create_directories(dir_);
  {
    std::ofstream conf(dir_ + "/server.conf");
    conf << "max_control_line: " << opts.MaxControlLine << "\nmax_payload: " << opts.MaxPayload << "\n";
  }
  // nats-server takes port -1 as a request for a random port, so the 0 of ServerOptions is
  // translated.
  std::vector<std::string> args = {"/usr/sbin/nats-server",
                                   "-c",
                                   dir_ + "/server.conf",
                                   "-a",
                                   opts.Host,
                                   "-p",
                                   opts.Port == 0 ? "-1" : std::to_string(opts.Port),
                                   "--ports_file_dir",
                                   dir_};
  std::vector<char*> argv;
  // The pointers lead into the strings of args, which must stay unchanged until posix_spawn
  // returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, (dir_ + "/server.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return Fail("cannot start nats-server");
  pid_ = pid;
  std::string ports_file = dir_ + "/nats-server_" + std::to_string(pid) + ".ports";
  auto deadline = std::chrono::steady_clock::now() + ready;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(ports_file);
    if (in) {
      std::stringstream ss;
      ss << in.rdbuf();
      // A half-written file parses to a discarded value instead of throwing; that is no object, so
      // the loop tries again.
      auto j = nlohmann::json::parse(ss.str(), nullptr, false);
      if (j.is_object() && j.contains("nats") && !j["nats"].empty()) {
        std::string url = j["nats"][0];
        port_ = std::stoi(url.substr(url.rfind(':') + 1));
        return {};
      }
    }
    int status = 0;
    // This call reaps the child, after which the system may reuse its id; pid_ is cleared so that
    // Stop does not signal another process.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return Fail("nats-server exited at start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Stop();
  return Fail("nats-server not ready");
}

// Can be called again at no cost, as each part clears the field that guards it. The wait comes
// before the removal, so the directory is not deleted under a running server.
void NatsServerPeer::Stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  if (!dir_.empty()) {
    // With an error code, a failed removal does not throw, which matters because the destructor
    // calls Stop.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    dir_.clear();
  }
}

namespace {

class PeerBroker : public Broker {
 public:
  Result<void> Start(const ServerOptions& opts) override {
    // Only kept here: the peer spawns and waits in one call, and the timeout for it arrives with
    // WaitReady.
    opts_ = opts;
    return {};
  }
  bool WaitReady(std::chrono::milliseconds timeout) override {
    return peer_.Start(opts_, timeout).has_value();
  }
  void Shutdown() override { peer_.Stop(); }
  int Port() const override { return peer_.port(); }

 private:
  ServerOptions opts_;
  NatsServerPeer peer_;
};

}  // namespace

std::unique_ptr<Broker> MakeNatsServerBroker() { return std::make_unique<PeerBroker>(); }

}  // namespace kv::messaging::testing
