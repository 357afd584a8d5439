// The failure record of a captured call on the bus side: what CaptureErrors turns a failure or a fault into.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kv::messaging {

enum class ErrorType : std::int32_t {
  CLIENT = 0,  // the called function returned a failure
  SERVER = 1,  // the called function faulted (an exception caught at the boundary)
  EOS = 3,     // declared, never produced
};

// "CLIENT", "SERVER", "EOS"; the number itself for any other value.
std::string ErrorTypeName(ErrorType t);

struct Error {
  ErrorType Type = ErrorType::CLIENT;
  std::string Message;
  std::uint32_t MsgCount = 0;  // declared, never set

  // "<type name> error: <message>", e.g. "SERVER error: boom".
  std::string Text() const;
};

}  // namespace kv::messaging
