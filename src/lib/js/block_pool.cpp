// Size-class free lists in front of malloc.
#include "lib/js/block_pool.h"

#include <cstdlib>
#include <cstring>

namespace kv::lib::js {
namespace {

// Every block starts with a header of one granule holding its size class (0: a large block, then its
// size), so the payload keeps malloc's alignment.
struct Header {
  // The payload's length in granules, 1 to 32, for a small block.
  std::size_t cls;
  // The size last asked for; Reallocate copies by it, and for large blocks in_use_ counts it.
  std::size_t size;
};
static_assert(sizeof(Header) == 16);

// p must come from this pool, as the bytes before it are read as a header.
Header* HeaderOf(void* p) { return reinterpret_cast<Header*>(static_cast<char*>(p) - sizeof(Header)); }

}  // namespace

// Releases the free lists only; blocks still handed out are not tracked here.
BlockPool::~BlockPool() {
  for (FreeBlock* b : free_) {
    while (b) {
      FreeBlock* next = b->next;
      std::free(b);
      b = next;
    }
  }
}

void* BlockPool::Allocate(std::size_t size) {
  if (size == 0) return nullptr;
  // Rounds up to whole granules: 17 bytes give class 2 (32 bytes), 512 give class 32, and 513 give
  // 33, which is a large block.
  std::size_t cls = (size + kGranule - 1) / kGranule;
  if (cls > kClasses) {
    auto* h = static_cast<Header*>(std::malloc(sizeof(Header) + size));
    if (!h) return nullptr;
    h->cls = 0;
    h->size = size;
    in_use_ += size;
    return h + 1;
  }
  Header* h;
  if (FreeBlock* b = free_[cls]) {
    free_[cls] = b->next;
    --kept_[cls];
    h = reinterpret_cast<Header*>(b);
  } else {
    h = static_cast<Header*>(std::malloc(sizeof(Header) + cls * kGranule));
    if (!h) return nullptr;
  }
  h->cls = cls;
  h->size = size;
  in_use_ += cls * kGranule;
  return h + 1;
}

void BlockPool::Free(void* p) {
  if (!p) return;
  Header* h = HeaderOf(p);
  std::size_t cls = h->cls;
  in_use_ -= cls == 0 ? h->size : cls * kGranule;
  // Class 32 keeps at most 64 blocks (64 * 512 = 32768); one more goes back to malloc.
  if (cls == 0 || (kept_[cls] + 1) * cls * kGranule > kKeptBytesPerClass) {
    std::free(h);
    return;
  }
  // The link overwrites the header's cls, so Allocate writes both fields again on reuse.
  auto* b = reinterpret_cast<FreeBlock*>(h);
  b->next = free_[cls];
  free_[cls] = b;
  ++kept_[cls];
}

void* BlockPool::Reallocate(void* p, std::size_t size) {
  if (!p) return Allocate(size);
  if (size == 0) {
    Free(p);
    return nullptr;
  }
  Header* h = HeaderOf(p);
  // Shrinking never changes the class: 100 bytes cut to 40 stay in their 112-byte block, and
  // in_use_ stays the same.
  if (h->cls != 0 && size <= h->cls * kGranule) {
    h->size = size;
    return p;
  }
  if (h->cls == 0 && (size + kGranule - 1) / kGranule > kClasses) {
    // Read before realloc, which may release h.
    std::size_t old = h->size;
    auto* g = static_cast<Header*>(std::realloc(h, sizeof(Header) + size));
    if (!g) return nullptr;
    in_use_ = in_use_ - old + size;
    g->size = size;
    return g + 1;
  }
  void* q = Allocate(size);
  // On failure p is untouched and still the caller's.
  if (!q) return nullptr;
  std::memcpy(q, p, h->size < size ? h->size : size);
  Free(p);
  return q;
}

}  // namespace kv::lib::js
