// Machine id from systemd's machine-id file; the host name from the kernel.
#include "platform/machine_id.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <fstream>

namespace kv::platform {
namespace {
constexpr char kTag[] = "kelvardine-robot-machine-id";
}

std::string MachineIdFrom(const std::string& raw) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), kTag, sizeof(kTag) - 1, reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
       md, &len);
  std::string hex;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) hex += '-';
    hex += fmt::format("{:02X}", md[i]);
  }
  return hex;
}

Result<std::string> MachineId() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream in(path);
    std::string raw;
    if (in && std::getline(in, raw) && !raw.empty()) return MachineIdFrom(raw);
  }
  return Fail("machine id not found");
}

std::string HostName() {
  // The kernel's own copy of the name; reading it needs no system header.
  std::ifstream in("/proc/sys/kernel/hostname");
  std::string name;
  if (!in || !std::getline(in, name)) return "";
  while (!name.empty() && (name.back() == '\r' || name.back() == ' ')) name.pop_back();
  return name;
}

}  // namespace kv::platform
