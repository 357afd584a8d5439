// Compression of node messages and error data on the bus: one gzip stream at the default level, unless
// the property "kelvardine.compress" is present with a value other than 1/true/yes/on (any case).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kv::runtime {

// Decompressed messages larger than this are refused, so a small message cannot expand without bound.
inline constexpr std::size_t kMaxDecompressedSize = 256u << 20;

// Reads the switch from the properties on every call: absent -> on.
bool CompressionOn();

// With compression off: data unchanged. With it on: the gzip stream of data (one member, level 6).
Result<std::string> Compress(std::string_view data);

// With compression off: data unchanged. With it on: the content of the gzip stream(s) in data. Fails for
// empty data ("EOF"), a header that is not gzip ("gzip: invalid header"), a stream that ends early
// ("unexpected EOF"), corrupt data, a checksum or length trailer that does not match
// ("gzip: invalid checksum"), bytes after the stream that are not another gzip stream, and content over
// kMaxDecompressedSize. Keeps one decompressor per thread.
Result<std::string> Decompress(std::string_view data);

}  // namespace kv::runtime
