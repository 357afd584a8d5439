// gzip through zlib, with one deflate and one inflate stream per thread that are reset for each message:
// setting up a stream per message costs far more than the compression itself.
#include "runtime/compress.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <climits>

#include "runtime/props.h"

namespace kv::runtime {
namespace {

struct Deflater {
  z_stream s{};
  bool ok = false;
  Deflater() { ok = deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
  ~Deflater() {
    if (ok) deflateEnd(&s);
  }
};

struct Inflater {
  z_stream s{};
  bool ok = false;
  Inflater() { ok = inflateInit2(&s, 15 + 16) == Z_OK; }  // gzip only
  ~Inflater() {
    if (ok) inflateEnd(&s);
  }
};

Deflater& ThreadDeflater() {
  thread_local Deflater d;
  return d;
}

Inflater& ThreadInflater() {
  thread_local Inflater i;
  return i;
}

kv::Failure InflateFailure(const z_stream& s) {
  std::string_view msg = s.msg ? s.msg : "";
  if (msg == "incorrect header check" || msg == "unknown compression method" || msg == "unknown header flags set")
    return {"gzip: invalid header"};
  if (msg == "incorrect data check" || msg == "incorrect length check") return {"gzip: invalid checksum"};
  return {"flate: corrupt input: " + std::string(msg)};
}

}  // namespace

bool CompressionOn() {
  auto v = GetProps().GetString("kelvardine.compress");
  if (!v) return true;
  std::string lower = *v;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower == "1" || lower == "true" || lower == "yes" || lower == "on";
}

Result<std::string> Compress(std::string_view data) {
  if (!CompressionOn()) return std::string(data);
  if (data.size() > INT_MAX) return Fail("gzip: message too large");
  Deflater& d = ThreadDeflater();
  if (!d.ok) return Fail("gzip: cannot set up compression");
  if (deflateReset(&d.s) != Z_OK) return Fail("gzip: cannot reset compression");
  std::string out;
  out.resize(deflateBound(&d.s, static_cast<uLong>(data.size())) + 32);
  d.s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  d.s.avail_in = static_cast<uInt>(data.size());
  std::size_t produced = 0;
  while (true) {
    d.s.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    d.s.avail_out = static_cast<uInt>(out.size() - produced);
    int rc = deflate(&d.s, Z_FINISH);
    produced = out.size() - d.s.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) return Fail("gzip: compression failed");
    out.resize(out.size() * 2);
  }
  out.resize(produced);
  return out;
}

Result<std::string> Decompress(std::string_view data) {
  if (!CompressionOn()) return std::string(data);
  if (data.empty()) return Fail("EOF");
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

}  // namespace kv::runtime
