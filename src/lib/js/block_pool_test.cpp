#include "lib/js/block_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace kv::lib::js {
namespace {

void Fill(void* p, std::size_t n, unsigned char seed) {
  auto* b = static_cast<unsigned char*>(p);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(seed + i);
}

bool Holds(const void* p, std::size_t n, unsigned char seed) {
  auto* b = static_cast<const unsigned char*>(p);
  for (std::size_t i = 0; i < n; ++i) {
    if (b[i] != static_cast<unsigned char>(seed + i)) return false;
  }
  return true;
}

TEST(BlockPoolTest, ReallocKeepsTheContentsAcrossClassesAndIntoLargeBlocks) {
  // From, to: within a class, to the next class, from the largest small class into a large block, from
  // large back to small, large to larger.
  struct Case {
    std::size_t from, to;
  } cases[] = {{1, 16}, {16, 17}, {100, 40}, {500, 512}, {512, 513}, {513, 100}, {4000, 70000}, {70000, 8}};
  BlockPool pool;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
    void* p = pool.Allocate(c.from);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
    Fill(p, c.from, 7);
    void* q = pool.Reallocate(p, c.to);
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(Holds(q, std::min(c.from, c.to), 7));
    pool.Free(q);
  }
}

TEST(BlockPoolTest, FreedBlocksAreReusedAndLiveOnesNeverShared) {
  struct Block {
    void* p;
    std::size_t size;
    unsigned char seed;
  };
  BlockPool pool;
  std::vector<Block> live;
  for (int i = 0; i < 3000; ++i) {
    Block b{nullptr, static_cast<std::size_t>(1 + i % 600), static_cast<unsigned char>(i)};
    b.p = pool.Allocate(b.size);
    ASSERT_NE(b.p, nullptr);
    Fill(b.p, b.size, b.seed);
    live.push_back(b);
    if (i % 3 == 0) {
      pool.Free(live[live.size() / 2].p);
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(live.size() / 2));
    }
  }
  // Every block still held kept its own bytes: no block was handed out twice.
  for (const Block& b : live) EXPECT_TRUE(Holds(b.p, b.size, b.seed));
  void* a = pool.Allocate(48);
  pool.Free(a);
  void* again = pool.Allocate(40);
  EXPECT_EQ(again, a);  // the same class comes from the free list
  pool.Free(again);
  EXPECT_EQ(pool.Allocate(0), nullptr);
  EXPECT_EQ(pool.Reallocate(nullptr, 0), nullptr);
  pool.Free(nullptr);
  for (const Block& b : live) pool.Free(b.p);
}

}  // namespace
}  // namespace kv::lib::js
