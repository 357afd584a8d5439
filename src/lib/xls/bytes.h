// Little-endian fields read from a bounded span of bytes. Reading past the end never touches memory
// outside the span: a fixed-size field that does not fit reads as zero (and marks the reader short), and
// a run of bytes returns what is there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kv::lib::xls {

class Bytes {
 public:
  Bytes() = default;
  explicit Bytes(std::string_view data) : data_(data) {}

  std::size_t Pos() const { return pos_; }
  std::size_t Left() const { return data_.size() - pos_; }
  bool AtEnd() const { return pos_ >= data_.size(); }
  // Whether some read wanted more bytes than were left.
  bool Short() const { return short_; }

  std::uint8_t U8() { return static_cast<std::uint8_t>(Le(1)); }
  std::uint16_t U16() { return static_cast<std::uint16_t>(Le(2)); }
  std::uint32_t U32() { return static_cast<std::uint32_t>(Le(4)); }
  double F64() {
    std::uint64_t bits = Le(8);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }
  // Up to n bytes (fewer at the end).
  std::string_view Take(std::size_t n) {
    if (n > Left()) {
      short_ = true;
      n = Left();
    }
    auto out = data_.substr(pos_, n);
    pos_ += n;
    return out;
  }
  void Skip(std::size_t n) { (void)Take(n); }

 private:
  std::uint64_t Le(std::size_t n) {
    if (n > Left()) {
      short_ = true;
      pos_ = data_.size();
      return 0;
    }
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i)
      v |= std::uint64_t(static_cast<unsigned char>(data_[pos_ + i])) << (8 * i);
    pos_ += n;
    return v;
  }

  std::string_view data_;
  std::size_t pos_ = 0;
  bool short_ = false;
};

}  // namespace kv::lib::xls
