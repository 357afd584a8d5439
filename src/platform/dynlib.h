// Shared libraries opened on first use, for a dependency too heavy to load at every start of a program.
#pragma once

#include <atomic>
#include <stdexcept>
#include <utility>

#include "platform/result.h"

namespace kv::platform {

// The address of `symbol` in the shared library `file` (a soname such as "libz.so.1"). The library is
// opened on the first call and stays loaded for the rest of the process; safe from any thread. A library
// or symbol that cannot be found fails with the loader's text.
Result<void*> LibrarySymbol(const char* file, const char* symbol);

// One function of a shared library, looked up there on its first call and then called like the function
// itself. Declared under the library function's own name in the namespace of the calling code (see
// KV_LIBRARY_FUNCTION), it is found before the library's declaration, so that code, and the library's macros
// that call functions by their plain names, read as if the library were linked, while the program carries no
// reference to it. A library or symbol that cannot be found throws std::runtime_error with the loader's text.
template <class Fn>
class LibraryFunction {
 public:
  constexpr LibraryFunction(const char* file, const char* symbol) : file_(file), symbol_(symbol) {}

  template <class... Args>
  decltype(auto) operator()(Args&&... args) const {
    return Get()(std::forward<Args>(args)...);
  }

 private:
  Fn Get() const {
    if (Fn fn = fn_.load(std::memory_order_acquire)) return fn;
    auto p = LibrarySymbol(file_, symbol_);
    if (!p) throw std::runtime_error(p.error().text);
    Fn fn = reinterpret_cast<Fn>(*p);
    fn_.store(fn, std::memory_order_release);
    return fn;
  }

  const char* file_;
  const char* symbol_;
  mutable std::atomic<Fn> fn_{nullptr};
};

}  // namespace kv::platform

// Declares `name` as the function ::name of the shared library `file`, opened on first use.
#define KV_LIBRARY_FUNCTION(file, name) \
  constinit ::kv::platform::LibraryFunction<decltype(&::name)> name { file, #name }
