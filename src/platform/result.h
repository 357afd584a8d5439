// The project's failure value: functions return kv::Result<T> rather than throwing.
#pragma once

#include <expected>
#include <string>
#include <type_traits>
#include <utility>

namespace kv {

struct Failure {
  std::string text;
};

// std::expected that may not be dropped unread: a call whose result is ignored must say so with (void).
// It converts to and from std::expected<T, E> and offers all of it (value(), operator*, value_or, ...).
template <class T, class E>
class [[nodiscard]] Checked : public std::expected<T, E> {
 public:
  using Base = std::expected<T, E>;
  using Base::Base;
  constexpr Checked() = default;
  constexpr Checked(const Base& b) : Base(b) {}        // NOLINT(google-explicit-constructor)
  constexpr Checked(Base&& b) : Base(std::move(b)) {}  // NOLINT(google-explicit-constructor)
  // Whatever std::expected takes: a value, std::unexpected, another expected.
  template <class U>
  requires std::is_assignable_v<Base&, U&&>
  constexpr Checked& operator=(U&& u) {
    Base::operator=(std::forward<U>(u));
    return *this;
  }
};

template <class T = void>
using Result = Checked<T, Failure>;

inline std::unexpected<Failure> Fail(std::string text) { return std::unexpected(Failure{std::move(text)}); }

}  // namespace kv
