// Call-stack traces through glibc's backtrace and the C++ demangler.
#include "platform/stacktrace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fmt/format.h>

#include <cstdlib>

namespace kv::platform {

// Takes at most 64 return addresses and writes one line for each from index `skip` on, numbered
// again from 0. Frame 0 is this function itself, so a skip of 1 starts at its caller.
std::string StackTrace(int skip) {
  void* frames[64];
  int n = backtrace(frames, 64);
  std::string out;
  for (int i = skip; i < n; ++i) {
    Dl_info info{};
    std::string name = "?";
    if (dladdr(frames[i], &info) && info.dli_sname) {
      int status = 0;
      char* d = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
      // A plain C symbol does not demangle: status is then non-zero and the raw name is printed.
      name = status == 0 && d ? d : info.dli_sname;
      std::free(d);
    }
    out += fmt::format("  #{} {} {}\n", i - skip, frames[i], name);
  }
  return out;
}

}  // namespace kv::platform
