/*
 * Decodes the machine information back to JSON text and checks its key order, escapes and values,
 * then checks the random identifiers. Fixed inputs are compared as exact text, while the fields of
 * this machine are compared with what the platform reports at run time, so the host must have a
 * name.
 */
#include "agent/machine_info.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "lib/codec/codec.h"
#include "platform/machine_id.h"

namespace kv::agent {
namespace {

std::string Decoded(const std::string& b64) {
  auto text = lib::codec::Base64Decode(b64);
  // An ASSERT cannot be used in a function that returns a value; a failed decoding is recorded
  // here and yields empty text.
  EXPECT_TRUE(text.has_value()) << b64;
  return text.value_or("");
}

TEST(MachineInfoTest, KeysInFixedOrderWithGoEscapes) {
  // The text is compared unparsed, since parsing would hide the key order and the escapes.
  EXPECT_EQ(Decoded(EncodeMachineInfo({"linux", "amd64", "ID-1", "host <&>"})),
            R"({"os":"linux","arch":"amd64","machine_id":"ID-1","machine_name":"host \u003c\u0026\u003e"})");
  EXPECT_EQ(Decoded(EncodeMachineInfo({"", "", "", ""})),
            R"({"os":"","arch":"","machine_id":"","machine_name":""})");
}

TEST(MachineInfoTest, ThisMachine) {
  auto j = nlohmann::json::parse(Decoded(generateMachineInfo()));
  EXPECT_EQ(j["os"], "linux");
  EXPECT_EQ(j["arch"], "amd64");
  EXPECT_FALSE(j["machine_id"].get<std::string>().empty());
  EXPECT_EQ(j["machine_name"], platform::HostName());
  EXPECT_FALSE(platform::HostName().empty());
  EXPECT_EQ(platform::HostName().find('\n'), std::string::npos);
}

TEST(MachineInfoTest, RandomUuidsAreVersion4AndFresh) {
  // xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx, lower-case hexadecimal, y one of 8, 9, a, b.
  auto form = [](const std::string& u) {
    if (u.size() != 36) return false;
    for (std::size_t i = 0; i < u.size(); ++i) {
      // A dash is required at these four places and refused at all others.
      bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash != (u[i] == '-')) return false;
      if (!dash && std::string_view("0123456789abcdef").find(u[i]) == std::string_view::npos) return false;
    }
    // Index 14 is the first digit of the third group and holds the version; index 19 is the first
    // of the fourth and holds the variant.
    return u[14] == '4' && std::string_view("89ab").find(u[19]) != std::string_view::npos;
  };
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    std::string u = NewRandomUuid();
    EXPECT_TRUE(form(u)) << u;
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
}  // namespace kv::agent
