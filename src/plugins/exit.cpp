// The process end of the plug-in installer.
#include "plugins/exit.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "logging/filelog/filelog.h"
#include "plugins/plugins.h"

namespace kv::plugins {
namespace {

std::mutex& Mu() {
  static std::mutex mu;
  return mu;
}

std::function<void(int)>& Replacement() {
  static std::function<void(int)> fn;
  return fn;
}

}  // namespace

void ExitProcess(int status) {
  std::function<void(int)> fn;
  {
    std::lock_guard lock(Mu());
    fn = Replacement();
  }
  if (fn) {
    fn(status);
    return;
  }
  EndProcesses();
  logging::filelog::Flush();
  std::fflush(stdout);
  std::_Exit(status);
}

void SetExitForTesting(std::function<void(int status)> fn) {
  std::lock_guard lock(Mu());
  Replacement() = std::move(fn);
}

}  // namespace kv::plugins
