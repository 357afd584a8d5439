// The allocator in use is found at run time: programs built without sanitizers link mimalloc, whose
// mi_collect forces what it has pending back to the system; otherwise the C library's malloc_trim does
// the same for its arenas. Libraries and tests that do not link the allocator need no build switch.
#include "platform/memory.h"

#include <dlfcn.h>
#include <malloc.h>

#include <atomic>
#include <mutex>

namespace kv::platform {
namespace {

using Collect = void (*)(bool force);

Collect FindCollect() {
  static std::atomic<Collect> found{nullptr};
  static std::atomic<bool> looked{false};
  if (looked.load(std::memory_order_acquire)) return found.load(std::memory_order_relaxed);
  auto fn = reinterpret_cast<Collect>(dlsym(RTLD_DEFAULT, "mi_collect"));
  found.store(fn, std::memory_order_relaxed);
  looked.store(true, std::memory_order_release);
  return fn;
}

}  // namespace

void ReturnFreeMemory() {
  if (Collect collect = FindCollect()) {
    collect(true);
    return;
  }
  // The C library sets its arenas up on their first use, and a second thread that comes in meanwhile
  // reads an arena not yet made. Where the sanitizers replace malloc, this call is that first use, and the
  // delivery pool and the broker may make it at once: the first call runs alone.
  static std::once_flag first;
  std::call_once(first, [] { malloc_trim(0); });
  malloc_trim(0);
}

}  // namespace kv::platform
