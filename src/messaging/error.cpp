// Text forms of the captured-call record.
#include "messaging/error.h"

namespace kv::messaging {

std::string ErrorTypeName(ErrorType t) {
  switch (t) {
    case ErrorType::CLIENT:
      return "CLIENT";
    case ErrorType::SERVER:
      return "SERVER";
    case ErrorType::EOS:
      return "EOS";
  }
  // The enum has a fixed underlying type, so it can hold unnamed values: 2 matches no case and
  // comes out as "2".
  return std::to_string(static_cast<std::int32_t>(t));
}

std::string Error::Text() const { return ErrorTypeName(Type) + " error: " + Message; }

}  // namespace kv::messaging
