// The process's environment variables, read in one place.
#pragma once

#include <optional>
#include <string>

namespace kv::platform {

// The variable's value; nullopt when it is not set (a variable set to nothing gives "").
std::optional<std::string> EnvironmentValue(const std::string& name);

// The variable's value when it is set and not empty, else "".
std::string NonEmptyEnvironmentValue(const std::string& name);

}  // namespace kv::platform
