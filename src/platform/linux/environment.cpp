// Environment variables through the C library.
#include "platform/environment.h"

#include <cstdlib>

namespace kv::platform {

// Copies values out of getenv's storage; the optional form tells an unset variable from an empty
// one, while the plain form returns an empty string for both.
std::optional<std::string> EnvironmentValue(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

std::string NonEmptyEnvironmentValue(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? std::string(value) : std::string();
}

}  // namespace kv::platform
