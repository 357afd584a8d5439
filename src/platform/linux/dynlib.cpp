// Shared libraries through the dynamic loader.
#include "platform/dynlib.h"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <string>

namespace kv::platform {

// Finds a symbol in a shared library, loading the library on first use and keeping its handle for
// later calls. One mutex covers both the map and the loader calls. A failed load is not
// remembered, so the next call tries again.
Result<void*> LibrarySymbol(const char* file, const char* symbol) {
  static std::mutex mu;
  static std::map<std::string, void*, std::less<>> opened;  // never closed: the code stays in use
  std::lock_guard lock(mu);
  auto it = opened.find(file);
  if (it == opened.end()) {
    void* h = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
      const char* why = dlerror();
      return Fail(std::string("cannot load ") + file + ": " + (why ? why : "unknown error"));
    }
    it = opened.emplace(file, h).first;
  }
  // Drops any older error text, so the message below belongs to this lookup.
  dlerror();
  void* p = dlsym(it->second, symbol);
  if (p == nullptr) {
    const char* why = dlerror();
    return Fail(std::string("cannot find ") + symbol + " in " + file + ": " + (why ? why : "no such symbol"));
  }
  return p;
}

}  // namespace kv::platform
