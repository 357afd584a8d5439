// gzip for messages on the bus. Compression is libdeflate's whole-buffer gzip at level 6; decompression
// tries libdeflate first, sized by the member's length trailer, and falls back to a zlib stream whenever
// that is not a clean success (several members, a length beyond 4 GiB, corrupt data), so what may be
// read and the error texts are zlib's. Both keep one compressor and one decompressor (or stream) per
// thread: setting one up per message costs far more than compressing a message.
#include "runtime/compress.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <optional>

#include "runtime/props.h"

namespace kv::runtime {
namespace {

constexpr int kLevel = 6;  // gzip's and zlib's default

struct Compressor {
  libdeflate_compressor* c = libdeflate_alloc_compressor(kLevel);
  ~Compressor() { libdeflate_free_compressor(c); }
};

struct Decompressor {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  ~Decompressor() { libdeflate_free_decompressor(d); }
};

struct Inflater {
  z_stream s{};
  bool ok = false;
  Inflater() { ok = inflateInit2(&s, 15 + 16) == Z_OK; }  // gzip only
  ~Inflater() {
    if (ok) inflateEnd(&s);
  }
};

Compressor& ThreadCompressor() {
  thread_local Compressor c;
  return c;
}

Decompressor& ThreadDecompressor() {
  thread_local Decompressor d;
  return d;
}

Inflater& ThreadInflater() {
  thread_local Inflater i;
  return i;
}

kv::Failure InflateFailure(const z_stream& s) {
  std::string_view msg = s.msg ? s.msg : "";
  if (msg == "incorrect header check" || msg == "unknown compression method" ||
      msg == "unknown header flags set")
    return {"gzip: invalid header"};
  if (msg == "incorrect data check" || msg == "incorrect length check") return {"gzip: invalid checksum"};
  return {"flate: corrupt input: " + std::string(msg)};
}

// One gzip member through libdeflate, sized by its length trailer. Empty when the data is not exactly one
// member that decompresses cleanly to that length; the caller then reads it with zlib, which also gives
// the error text. Members with a header checksum are left to zlib, which verifies it where libdeflate
// skips it.
std::optional<std::string> DecompressOneMember(std::string_view data) {
  constexpr std::size_t kHeader = 10, kTrailer = 8;
  // No deflate stream expands more than 1032 times, so a larger length trailer cannot be this member's
  // (and must not make us allocate for it).
  constexpr std::size_t kMaxRatio = 1032;
  if (data.size() < kHeader + 2 + kTrailer) return std::nullopt;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
  if (byte(0) != 0x1f || byte(1) != 0x8b || byte(2) != 8 || (byte(3) & 0xe2) != 0) return std::nullopt;
  std::size_t n = data.size();
  std::size_t isize = std::size_t{byte(n - 4)} | std::size_t{byte(n - 3)} << 8 |
                      std::size_t{byte(n - 2)} << 16 | std::size_t{byte(n - 1)} << 24;
  if (isize > kMaxDecompressedSize || isize / kMaxRatio > n) return std::nullopt;
  libdeflate_decompressor* d = ThreadDecompressor().d;
  if (!d) return std::nullopt;
  bool whole = false;
  std::string out;
  out.resize_and_overwrite(isize, [&](char* p, std::size_t avail) {
    std::size_t in_used = 0, out_made = 0;
    whole = libdeflate_gzip_decompress_ex(d, data.data(), n, p, avail, &in_used, &out_made) ==
                LIBDEFLATE_SUCCESS &&
            in_used == n && out_made == avail;
    return whole ? avail : 0;
  });
  if (!whole) return std::nullopt;
  return out;
}

// The last conversion made on this thread, both ways. A message handed from node to node on one thread
// is compressed by one and decompressed by the next, or passed on unchanged and decompressed again: the
// same bytes, so the answer is taken from here. (Nodes of this process hand each other the text along
// with the message; this serves the messages that come without it, as over a socket to another
// broker, and error data.) Small messages only, so a thread keeps little.
class Memo {
 public:
  static Memo& Get() {
    thread_local Memo m;
    return m;
  }
  const std::string* Find(std::string_view packed) const {
    if (!valid_ || packed.size() != packed_.size() || packed != packed_) return nullptr;
    return &plain_;
  }
  void Keep(std::string_view packed, std::string_view plain) {
    valid_ = packed.size() <= kMostPacked && plain.size() <= kMostPlain;
    if (!valid_) return;
    packed_.assign(packed);
    plain_.assign(plain);
  }

 private:
  static constexpr std::size_t kMostPacked = 64 << 10;
  static constexpr std::size_t kMostPlain = 256 << 10;
  bool valid_ = false;
  std::string packed_;
  std::string plain_;
};

Result<std::string> DecompressFresh(std::string_view data);

}  // namespace

bool CompressionOn() {
  // Runs twice per hop: a look-up in place, without copying or lower-casing the value.
  const Properties::Map& values = GetProps().values();
  auto it = values.find(std::string_view("kelvardine.compress"));
  if (it == values.end()) return true;
  auto is = [&v = it->second](std::string_view word) {
    return v.size() == word.size() &&
           std::equal(v.begin(), v.end(), word.begin(),
                      [](unsigned char a, char b) { return std::tolower(a) == b; });
  };
  return is("1") || is("true") || is("yes") || is("on");
}

Result<std::string> Compress(std::string_view data) {
  if (!CompressionOn()) return std::string(data);
  if (data.size() > INT_MAX) return Fail("gzip: message too large");
  libdeflate_compressor* c = ThreadCompressor().c;
  if (!c) return Fail("gzip: cannot set up compression");
  std::string out;
  // The bound always fits, so a zero size from libdeflate can only be a fault of its own.
  out.resize_and_overwrite(libdeflate_gzip_compress_bound(c, data.size()), [&](char* p, std::size_t n) {
    return libdeflate_gzip_compress(c, data.data(), data.size(), p, n);
  });
  if (out.empty()) return Fail("gzip: compression failed");
  Memo::Get().Keep(out, data);
  return out;
}

Result<std::string> Decompress(std::string_view data) {
  if (!CompressionOn()) return std::string(data);
  if (data.empty()) return Fail("EOF");
  Memo& memo = Memo::Get();
  if (const std::string* known = memo.Find(data)) return *known;
  auto plain = DecompressFresh(data);
  if (plain) memo.Keep(data, *plain);
  return plain;
}

namespace {

Result<std::string> DecompressFresh(std::string_view data) {
  if (auto one = DecompressOneMember(data)) return std::move(*one);
  if (data.size() > INT_MAX) return Fail("gzip: message too large");
  Inflater& in = ThreadInflater();
  if (!in.ok) return Fail("gzip: cannot set up decompression");
  if (inflateReset(&in.s) != Z_OK) return Fail("gzip: cannot reset decompression");
  in.s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  in.s.avail_in = static_cast<uInt>(data.size());
  std::string out;
  out.resize(std::min<std::size_t>(std::max<std::size_t>(data.size() * 4, 256), kMaxDecompressedSize));
  std::size_t produced = 0;
  while (true) {
    if (produced == out.size()) {
      if (out.size() >= kMaxDecompressedSize) return Fail("gzip: decompressed message too large");
      out.resize(std::min(out.size() * 2, kMaxDecompressedSize));
    }
    in.s.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    in.s.avail_out = static_cast<uInt>(out.size() - produced);
    int rc = inflate(&in.s, Z_NO_FLUSH);
    produced = out.size() - in.s.avail_out;
    if (rc == Z_STREAM_END) {
      // The trailer's checksum and length were verified by zlib. More input must be another member.
      if (in.s.avail_in == 0) break;
      if (inflateReset(&in.s) != Z_OK) return Fail("gzip: cannot reset decompression");
      continue;
    }
    if (rc == Z_OK) continue;
    if (rc == Z_BUF_ERROR) {
      if (in.s.avail_in == 0) return Fail("unexpected EOF");
      continue;  // output space ran out; grown above
    }
    if (rc == Z_DATA_ERROR) return std::unexpected(InflateFailure(in.s));
    return Fail("gzip: decompression failed");
  }
  out.resize(produced);
  return out;
}

}  // namespace

}  // namespace kv::runtime
