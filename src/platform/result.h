// The project's failure value: functions return kv::Result<T> rather than throwing.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace kv {

struct Failure {
  std::string text;
};

template <class T = void>
using Result = std::expected<T, Failure>;

inline std::unexpected<Failure> Fail(std::string text) { return std::unexpected(Failure{std::move(text)}); }

}  // namespace kv
