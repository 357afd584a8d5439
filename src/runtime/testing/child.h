// Test support: a child process whose standard output is collected line by line. Not part of the robot.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/result.h"

namespace kv::runtime::testing {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts argv[0] (a path) with the current environment plus `env`.
  Result<void> Start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env);
  // Waits until a line of standard output contains `text`.
  bool WaitForLine(const std::string& text, std::chrono::milliseconds d = std::chrono::seconds(10));
  std::vector<std::string> Lines();
  // Terminates the child and waits for it.
  void Stop();

 private:
  int pid_ = -1;
  int out_fd_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

}  // namespace kv::runtime::testing
