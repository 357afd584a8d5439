// The record stream of a BIFF workbook: a 4-byte header (type, body size) and the body, one after the
// other. A body that the stream cuts short ends where the stream ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kv::lib::xls {

enum RecordId : std::uint16_t {
  kFormula = 0x0006,
  kEof = 0x000A,
  kDateMode = 0x0022,
  kFilePass = 0x002F,
  kFont = 0x0031,
  kContinue = 0x003C,
  kCodepage = 0x0042,
  kBoundSheet = 0x0085,
  kMulRk = 0x00BD,
  kMulBlank = 0x00BE,
  kRString = 0x00D6,
  kXf = 0x00E0,
  kSst = 0x00FC,
  kLabelSst = 0x00FD,
  kHlink = 0x01B8,
  kBlank = 0x0201,
  kNumber = 0x0203,
  kLabel = 0x0204,
  kBoolErr = 0x0205,
  kRow = 0x0208,
  kRk = 0x027E,
  kFormat = 0x041E,
  kBof = 0x0809,
};

struct Record {
  std::uint16_t id = 0;
  std::string_view body;
  bool cut = false;  // the stream ended inside the body
};

// The record at pos, moving pos past it; false when no full header is left.
inline bool NextRecord(std::string_view stream, std::size_t& pos, Record& r) {
  if (pos > stream.size() || stream.size() - pos < 4) return false;
  auto b = [&](std::size_t i) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(stream[pos + i]));
  };
  r.id = static_cast<std::uint16_t>(b(0) | (b(1) << 8));
  std::size_t size = b(2) | (b(3) << 8);
  pos += 4;
  r.cut = size > stream.size() - pos;
  if (r.cut) size = stream.size() - pos;
  r.body = stream.substr(pos, size);
  pos += size;
  return true;
}

}  // namespace kv::lib::xls
