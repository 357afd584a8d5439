// The engine benches' payload: the JSON object of a file, read once at start.
#pragma once

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

namespace kv::bench {

// The file's JSON value; nullopt, after a line on standard error, when it cannot be read or parsed.
inline std::optional<nlohmann::json> ReadPayload(const char* path) {
  std::ifstream f(path);
  std::stringstream text;
  text << f.rdbuf();
  nlohmann::json payload = nlohmann::json::parse(text.str(), nullptr, false);
  if (!f || payload.is_discarded()) {
    std::fprintf(stderr, "cannot read the payload from %s\n", path);
    return std::nullopt;
  }
  return payload;
}

}  // namespace kv::bench
