// Test helper: starts one of the fake service programs of testing/ (a Python script taking --dir), waits
// for its DIR/ready line ("ready port=N ...") and ends it by closing its standard input. Header-only.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "platform/result.h"

namespace kv::testing {

class FakeProcess {
 public:
  // script: a path relative to the source tree's testing/ folder, e.g. "google/fake_google.py".
  static Result<std::unique_ptr<FakeProcess>> Start(const std::string& script, const std::string& dir) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const char* src = std::getenv("KV_SOURCE_DIR");
    std::string here = src ? std::string(src) + "/testing"
                           : std::filesystem::path(__FILE__).parent_path().parent_path().string();
    std::string cmd = "exec /usr/bin/python3 '" + here + "/" + script + "' --dir '" + dir + "'";
    std::unique_ptr<FakeProcess> p(new FakeProcess);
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
    in >> word;
    while (in >> word) {
      auto eq = word.find('=');
      if (eq != std::string::npos) p->fields_[word.substr(0, eq)] = word.substr(eq + 1);
    }
    return p;
  }
  ~FakeProcess() {
    if (pipe_) pclose(pipe_);
  }
  int Port() const {
    auto it = fields_.find("port");
    return it == fields_.end() ? 0 : std::atoi(it->second.c_str());
  }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(Port()); }
  const std::string& dir() const { return dir_; }

 private:
  FakeProcess() = default;
  std::FILE* pipe_ = nullptr;
  std::string dir_;
  std::map<std::string, std::string> fields_;
};

}  // namespace kv::testing
