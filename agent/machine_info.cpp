// The machine information text.
#include "agent/machine_info.h"

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "json/writer.h"
#include "lib/codec/codec.h"
#include "platform/machine_id.h"
#include "platform/random.h"

namespace kv::agent {

std::string EncodeMachineInfo(const MachineInfo& info) {
  // The ordered type keeps the order of insertion; the plain json type would sort the keys and put
  // "arch" first.
  nlohmann::ordered_json j;
  j["os"] = info.OS;
  j["arch"] = info.Arch;
  j["machine_id"] = info.MachineID;
  j["machine_name"] = info.MachineName;
  // Texts only: the writer cannot fail on them (invalid UTF-8 becomes U+FFFD).
  return lib::codec::Base64Encode(json::WriteOrdered(j).value_or("{}"));
}

std::string NewRandomUuid() {
  std::array<std::uint8_t, 16> b{};
  platform::RandomBytes(b);
  // Only the upper four bits are fixed: 0xff becomes 0x4f here, and 0xff in b[8] becomes 0xbf.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits: 32 digits and 4 dashes
    // fill the 36 reserved characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0x0f]);
  }
  return out;
}

std::string generateMachineInfo() {
  std::string id = platform::MachineId().value_or("");
  // Covers both a failed read and an empty identifier. The replacement is not stored, so another
  // call gives another one.
  if (id.empty()) id = NewRandomUuid();
  return EncodeMachineInfo({"linux", "amd64", std::move(id), platform::HostName()});
}

}  // namespace kv::agent
