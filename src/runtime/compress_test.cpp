#include "runtime/compress.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/child_process.h"
#include "runtime/props.h"

namespace kv::runtime {
namespace {

// Writes bytes to a file of its own under the test's TMPDIR and returns its path.
std::string WriteTemp(const std::string& name, std::string_view bytes) {
  const char* tmp = std::getenv("TMPDIR");
  std::string path = std::string(tmp ? tmp : "/tmp") + "/" + name;
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Runs a program to its end and returns its standard output; a failure when it does not exit with 0.
Result<std::string> Output(const std::string& program, std::vector<std::string> args) {
  auto child = platform::Child::Start(platform::Command{program, std::move(args), ""}, true);
  if (!child) return std::unexpected(child.error());
  std::string out;
  char buf[1 << 16];
  for (long n; (n = (*child)->Read(buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  if (auto r = (*child)->Wait(); !r) return std::unexpected(r.error());
  return out;
}

// Inputs of the sizes and kinds a message can have: nothing, one byte, a JSON message, data that does
// not compress, and data that compresses a thousand times over.
struct Input {
  const char* name;
  std::string data;
};

std::vector<Input> Inputs() {
  std::string json =
      R"({"id":"abc123","payload":{"customer":{"email":"ada@example.com","id":48213},"items":[)";
  for (int i = 0; json.size() < 1000; ++i)
    json += (i ? "," : "") + std::string(R"({"price":)") + std::to_string(10 + i * 7 % 90) +
            R"(.5,"sku":"SKU-)" + std::to_string(10000 + i * 7919 % 90000) + "\"}";
  json += "]}}";
  std::string random(1 << 20, '\0');
  std::mt19937 gen(7);
  for (char& c : random) c = static_cast<char>(gen());
  std::string repetitive;
  while (repetitive.size() < (10u << 20)) repetitive += "{\"row\":\"the same line again\"},";
  return {{"empty", ""},
          {"one byte", "x"},
          {"1 KiB JSON", json},
          {"1 MiB random", random},
          {"10 MiB repetitive", repetitive}};
}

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
  // The thread remembers its last conversion; altered bytes of the same size right after it (above)
  // were read afresh, and the intact stream still reads back.
  auto again = Decompress(good);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, std::string(5000, 'q') + "tail");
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

// What this thread compressed last is answered from memory, but only for the very same bytes: a copy
// altered inside its body (same size, same trailer) is read afresh and fails.
TEST_F(CompressTest, TheLastStreamIsKnownOnlyByteForByte) {
  std::string json = "{\"rows\":[";
  for (int i = 0; i < 60; ++i) json += (i ? "," : "") + std::to_string(i * 7919 % 1000);
  json += "]}";
  std::string good = *Compress(json);
  std::string bad_body = good;
  bad_body[good.size() / 2] ^= 0x55;
  EXPECT_FALSE(Decompress(bad_body).has_value());
  auto r = Decompress(good);
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(*r, json);
  EXPECT_FALSE(Decompress(bad_body).has_value());
  // Read on another thread, which compressed nothing.
  std::string other;
  std::thread([&] { other = Decompress(good).value_or("<failed>"); }).join();
  EXPECT_EQ(other, json);
}

TEST_F(CompressTest, OtherReadersTakeOurOutputAsOneMember) {
  // Python's zlib reads exactly one gzip member and says what follows it.
  const std::string one_member =
      "import sys, zlib\n"
      "d = zlib.decompressobj(31)\n"
      "out = d.decompress(open(sys.argv[1], 'rb').read())\n"
      "assert d.eof and not d.unused_data, 'not exactly one member'\n"
      "sys.stdout.buffer.write(out)\n";
  for (const Input& in : Inputs()) {
    SCOPED_TRACE(in.name);
    auto packed = Compress(in.data);
    ASSERT_TRUE(packed.has_value()) << packed.error().text;
    std::string path = WriteTemp("ours.gz", *packed);
    auto by_gzip = Output("gzip", {"-dc", path});
    ASSERT_TRUE(by_gzip.has_value()) << by_gzip.error().text;
    EXPECT_TRUE(*by_gzip == in.data) << "gzip -d read " << by_gzip->size() << " bytes";
    auto by_python = Output("/usr/bin/python3", {"-c", one_member, path});
    ASSERT_TRUE(by_python.has_value()) << by_python.error().text;
    EXPECT_TRUE(*by_python == in.data) << "python read " << by_python->size() << " bytes";
  }
}

TEST_F(CompressTest, NeverExpandsMuchAndShrinksRepetitiveData) {
  for (const Input& in : Inputs()) {
    SCOPED_TRACE(in.name);
    auto packed = Compress(in.data);
    ASSERT_TRUE(packed.has_value());
    ASSERT_GE(packed->size(), 20u);
    EXPECT_EQ(static_cast<unsigned char>((*packed)[2]), 8);  // deflate
    // Stored blocks cost 5 bytes in 64 KiB; header and trailer 18.
    EXPECT_LE(packed->size(), in.data.size() + in.data.size() / 1000 + 32);
  }
  auto repetitive = Inputs().back();
  EXPECT_LT(Compress(repetitive.data)->size(), repetitive.data.size() / 200);
}

TEST_F(CompressTest, ReadsWhatOtherWritersMade) {
  std::string json = Inputs()[2].data;
  std::string repetitive = Inputs()[4].data;
  std::string random = Inputs()[3].data;
  std::string json_path = WriteTemp("message.json", json);
  std::string big_path = WriteTemp("big.json", repetitive);
  std::string random_path = WriteTemp("random.bin", random);
  std::string py_compress =
      "import gzip, sys\n"
      "sys.stdout.buffer.write(gzip.compress(open(sys.argv[1], 'rb').read(), int(sys.argv[2])))\n";
  struct Case {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    const std::string& want;
  } cases[] = {
      // gzip keeps the file name in the header unless told -n.
      {"gzip with name", "gzip", {"-c", json_path}, json},
      {"gzip -1", "gzip", {"-c", "-1", big_path}, repetitive},
      {"gzip -9 -n", "gzip", {"-c", "-9", "-n", random_path}, random},
      {"python gzip level 6", "/usr/bin/python3", {"-c", py_compress, json_path, "6"}, json},
      {"python gzip level 0", "/usr/bin/python3", {"-c", py_compress, json_path, "0"}, json},
      {"two gzip members",
       "sh",
       {"-c", "gzip -c \"$0\"; gzip -c \"$1\"", json_path, big_path},
       json + repetitive},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto packed = Output(c.program, c.args);
    ASSERT_TRUE(packed.has_value()) << packed.error().text;
    auto r = Decompress(*packed);
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_TRUE(*r == c.want) << "read " << r->size() << " bytes, want " << c.want.size();
  }
}

TEST_F(CompressTest, ChecksAHeaderChecksum) {
  // gzip's FHCRC: the low 16 bits of the CRC-32 of the header, after the header.
  std::string good = *Compress("{\"a\":1}");
  std::string header = good.substr(0, 10);
  header[3] = static_cast<char>(header[3] | 0x02);
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(header.data()), 10);
  std::string with_crc =
      header + static_cast<char>(crc & 0xff) + static_cast<char>((crc >> 8) & 0xff) + good.substr(10);
  std::string wrong_crc = with_crc;
  wrong_crc[10] = static_cast<char>(wrong_crc[10] ^ 0x01);
  auto r = Decompress(with_crc);
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(*r, "{\"a\":1}");
  auto bad = Decompress(wrong_crc);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text, "flate: corrupt input: header crc mismatch");
}

}  // namespace
}  // namespace kv::runtime
