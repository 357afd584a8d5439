// Test helper: starts one of the Python test servers of this folder (the test cloud or the plain HTTP server)
// through harness.py with a fresh test CA, waits for its ready line, and ends it by closing its stdin.
// Header-only; tests include it as "testing/cloud/peer_process.h".
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "platform/result.h"

namespace kv::testing {

class PeerProcess {
 public:
  // kind is "cloud" or "plain"; extra is appended to the command line unquoted (keep it free of blanks in
  // values). The certificates and the ready file go to dir, which is created afresh.
  static Result<std::unique_ptr<PeerProcess>> Start(const std::string& kind, const std::string& dir,
                                                    const std::string& extra = "") {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // This header sits beside harness.py; KV_SOURCE_DIR (set by ctest) wins when present.
    const char* src = std::getenv("KV_SOURCE_DIR");
    std::string here =
        src ? std::string(src) + "/testing/cloud" : std::filesystem::path(__FILE__).parent_path().string();
    std::string cmd =
        "exec /usr/bin/python3 '" + here + "/harness.py' --dir '" + dir + "' " + kind + " " + extra;
    std::unique_ptr<PeerProcess> p(new PeerProcess);
    p->dir_ = dir;
    p->pipe_ = popen(cmd.c_str(), "w");
    if (!p->pipe_) return Fail("cannot start " + cmd);

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string ready = dir + "/ready";
    while (!std::filesystem::exists(ready)) {
      if (std::chrono::steady_clock::now() > deadline) return Fail("no ready line from " + cmd);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream in(ready);
    std::string word;
    in >> word;  // "ready"
    while (in >> word) {
      auto eq = word.find('=');
      if (eq != std::string::npos) p->fields_[word.substr(0, eq)] = word.substr(eq + 1);
    }
    return p;
  }

  ~PeerProcess() {
    if (pipe_) pclose(pipe_);  // closes the server's stdin and waits for it to end
  }

  // A number from the ready line ("port", "control_port", "tls_port"); 0 when absent.
  int Port(const std::string& key = "port") const {
    auto it = fields_.find(key);
    return it == fields_.end() ? 0 : std::atoi(it->second.c_str());
  }
  std::string CaFile() const { return dir_ + "/ca.pem"; }
  const std::string& Dir() const { return dir_; }

 private:
  PeerProcess() = default;
  std::string dir_;
  FILE* pipe_ = nullptr;
  std::map<std::string, std::string> fields_;
};

// Clears the proxy settings and the certificate folder of the environment, so that clients in the test reach
// the peers on loopback directly and trust only the test CA they are given.
inline void ClearProxyEnvironment() {
  for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                        "no_proxy", "NO_PROXY", "SSL_CERT_DIR"})
    unsetenv(v);
}

// A folder below TMPDIR (each test has its own) for one peer.
inline std::string PeerDir(const std::string& name) {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp ? tmp : "/tmp") + "/" + name;
}

}  // namespace kv::testing
