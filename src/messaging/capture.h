// Calls a function so that an exception thrown inside it (a fault of a node's code) is caught at this
// boundary and becomes an Error record, like a failure the function returned.
#pragma once

#include <concepts>
#include <exception>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "messaging/error.h"

namespace kv::messaging {

namespace detail {

// Writes "Caught panic: <what>\n<stack>" to the diagnostic log and returns a SERVER Error with `what`.
Error Fault(std::string_view what);

template <class E>
Error ToError(E&& e) {
  using D = std::remove_cvref_t<E>;
  if constexpr (std::same_as<D, Error>) {
    return std::forward<E>(e);
  } else if constexpr (requires { e.Text(); }) {
    return Error{ErrorType::CLIENT, std::string(e.Text())};
  } else if constexpr (requires { e.text; }) {
    return Error{ErrorType::CLIENT, std::string(e.text)};
  } else {
    return Error{ErrorType::CLIENT, std::string(e)};
  }
}

}  // namespace detail

// fn returns std::expected<T, E>. The result is fn's value, or an Error: a returned messaging::Error
// unchanged, any other failure as CLIENT with its text (Text() or .text), a thrown exception as SERVER
// with its what() text ("unknown fault" for anything not derived from std::exception). Keeps no state.
template <class F>
auto CaptureErrors(F&& fn) -> std::expected<typename std::invoke_result_t<F>::value_type, Error> {
  using R = std::invoke_result_t<F>;
  using T = typename R::value_type;
  try {
    R r = std::forward<F>(fn)();
    if (!r) return std::unexpected(detail::ToError(std::move(r).error()));
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*r);
    }
  } catch (const std::exception& e) {
    return std::unexpected(detail::Fault(e.what()));
  } catch (...) {
    return std::unexpected(detail::Fault("unknown fault"));
  }
}

}  // namespace kv::messaging
