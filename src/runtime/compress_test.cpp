#include "runtime/compress.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "runtime/props.h"

namespace kv::runtime {
namespace {

class CompressTest : public ::testing::Test {
 protected:
  void SetUp() override { SetProps(Properties()); }
  void TearDown() override { SetProps(Properties()); }
};

TEST_F(CompressTest, SwitchFollowsTheProperty) {
  struct Case {
    const char* props;
    bool on;
  } cases[] = {
      {"", true},
      {"other=1\n", true},
      {"kelvardine.compress=1\n", true},
      {"kelvardine.compress=TRUE\n", true},
      {"kelvardine.compress=Yes\n", true},
      {"kelvardine.compress=on\n", true},
      {"kelvardine.compress=0\n", false},
      {"kelvardine.compress=false\n", false},
      {"kelvardine.compress=off\n", false},
      {"kelvardine.compress=no\n", false},
      {"kelvardine.compress=\n", false},
      {"kelvardine.compress=enabled\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.props);
    SetProps(*Properties::Parse(c.props));
    EXPECT_EQ(CompressionOn(), c.on);
    auto packed = Compress("{\"a\":1}");
    ASSERT_TRUE(packed.has_value());
    EXPECT_EQ(*packed == "{\"a\":1}", !c.on);
    auto back = Decompress(*packed);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, "{\"a\":1}");
  }
}

TEST_F(CompressTest, RoundTripsAnySizeAsOneGzipStream) {
  for (std::size_t n : {0u, 1u, 100u, 70000u, 3000000u}) {
    SCOPED_TRACE(n);
    std::string data(n, '\0');
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<char>((i * 7919) % 251);
    auto packed = Compress(data);
    ASSERT_TRUE(packed.has_value());
    ASSERT_GE(packed->size(), 18u);
    EXPECT_EQ(static_cast<unsigned char>((*packed)[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>((*packed)[1]), 0x8b);
    auto back = Decompress(*packed);
    ASSERT_TRUE(back.has_value()) << back.error().text;
    EXPECT_EQ(*back, data);
  }
}

TEST_F(CompressTest, RefusesWhatIsNotACompleteIntactStream) {
  std::string good = *Compress(std::string(5000, 'q') + "tail");
  std::string bad_crc = good;
  bad_crc[bad_crc.size() - 8] ^= 0x01;  // CRC-32 of the trailer
  std::string bad_len = good;
  bad_len[bad_len.size() - 1] ^= 0x01;  // length of the trailer
  std::string bad_body = good;
  bad_body[12] ^= 0x55;
  struct Case {
    const char* name;
    std::string data;
    std::string error;
  } cases[] = {
      {"empty", "", "EOF"},
      {"plain json", R"({"a":1})", "gzip: invalid header"},
      {"cut short", good.substr(0, good.size() - 10), "unexpected EOF"},
      {"header only", good.substr(0, 10), "unexpected EOF"},
      {"checksum", bad_crc, "gzip: invalid checksum"},
      {"length", bad_len, "gzip: invalid checksum"},
      {"trailing garbage", good + "xyz", "gzip: invalid header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Decompress(c.data);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, c.error);
  }
  EXPECT_FALSE(Decompress(bad_body).has_value());
}

TEST_F(CompressTest, ConcatenatedStreamsReadAsOne) {
  std::string two = *Compress("{\"a\":") + *Compress("1}");
  auto r = Decompress(two);
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(*r, "{\"a\":1}");
}

TEST_F(CompressTest, RefusesContentBeyondTheLimit) {
  // A few hundred KiB of gzip members, each 1 MiB of zeros, expand to more than the limit.
  std::string one = *Compress(std::string(1 << 20, '\0'));
  std::string packed;
  for (std::size_t i = 0; i <= kMaxDecompressedSize >> 20; ++i) packed += one;
  auto r = Decompress(packed);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "gzip: decompressed message too large");
}

TEST_F(CompressTest, ThreadsEachKeepTheirOwnStream) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < 200; ++i) {
        std::string msg = "{\"t\":" + std::to_string(t) + ",\"i\":" + std::to_string(i) + "}";
        auto p = Compress(msg);
        auto back = p ? Decompress(*p) : Result<std::string>(Fail("x"));
        if (!back || *back != msg) ++wrong;
        // A failed decompression must not spoil the next one on this thread.
        (void)Decompress("garbage that is no gzip");
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace kv::runtime
