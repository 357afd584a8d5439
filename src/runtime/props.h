// The robot's properties: the key=value file ~/.config/kelvardine/config.properties, read once at start-up.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kv::runtime {

class Properties {
 public:
  using Map = std::map<std::string, std::string, std::less<>>;
  Properties() = default;
  explicit Properties(Map values) : values_(std::move(values)) {}

  // Parses properties text: "key=value", "key: value" or "key value"; '#' and '!' comment lines; a trailing
  // odd backslash continues the line; \t \n \r \f \uXXXX escapes; "${NAME}" is replaced by the key NAME of
  // the same text, else by the environment variable NAME, else by nothing. A reference cycle fails.
  static Result<Properties> Parse(std::string_view text);
  // Reads a file; "${NAME}" in the path is replaced from the environment first. Fails when it cannot be read.
  static Result<Properties> Load(std::string_view path);

  // The key's text and whether the key is present.
  std::optional<std::string> GetString(std::string_view key) const;
  // The key's value as a decimal integer, or def when missing or not an integer.
  std::int64_t GetInt(std::string_view key, std::int64_t def) const;
  // The key's value read as a boolean word (1/true/yes/on, 0/false/no/off, any case), or def.
  bool GetBool(std::string_view key, bool def) const;

  const Map& values() const { return values_; }
  bool empty() const { return values_.empty(); }

 private:
  Map values_;
};

// The process-wide properties; an empty set until LoadProps, so any lookup simply finds nothing.
const Properties& GetProps();
// Loads the robot's properties file (a missing or broken file leaves the set empty; nothing is reported).
// Called once at start-up before any other thread exists.
void LoadProps(std::string_view path = "${HOME}/.config/kelvardine/config.properties");
// Replaces the process-wide set (start-up and tests).
void SetProps(Properties p);

}  // namespace kv::runtime
