// The memory of one interpreter heap. The interpreter allocates and frees many small blocks for every
// message (objects, strings, property tables); taking them from the process's allocator costs much of a
// run, and more when the heap moves from thread to thread and frees what another thread's arena gave.
// Small blocks are kept here on free lists by size class and reused (up to 32 KiB of them a class, about
// 1 MiB a heap at most); larger ones go to malloc.
//
// Used by one thread at a time, as its heap is.
#pragma once

#include <array>
#include <cstddef>

namespace kv::lib::js {

class BlockPool {
 public:
  BlockPool() = default;
  ~BlockPool();
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;

  // As malloc, realloc and free: null for a zero size or when memory runs out; realloc keeps the
  // contents up to the smaller size; free and realloc take null.
  void* Allocate(std::size_t size);
  void* Reallocate(void* p, std::size_t size);
  void Free(void* p);

  // The bytes of the blocks handed out and not yet freed, by their size class (what the interpreter
  // holds, its uncollected garbage included; the free lists do not count).
  std::size_t InUse() const { return in_use_; }

 private:
  static constexpr std::size_t kGranule = 16;
  static constexpr std::size_t kClasses = 32;  // blocks up to 512 bytes
  // What a class keeps on its free list, at most: a heap with many nodes must not hold much it is not using.
  static constexpr std::size_t kKeptBytesPerClass = 32 << 10;
  struct FreeBlock {
    FreeBlock* next;
  };
  std::array<FreeBlock*, kClasses + 1> free_{};
  std::array<std::size_t, kClasses + 1> kept_{};
  std::size_t in_use_ = 0;
};

}  // namespace kv::lib::js
