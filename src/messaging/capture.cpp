// Fault reports of CaptureErrors.
#include "messaging/capture.h"

#include "messaging/diag.h"
#include "platform/stacktrace.h"

namespace kv::messaging::detail {

Error Fault(std::string_view what) {
  std::string line = "Caught panic: ";
  line += what;
  line += '\n';
  line += platform::StackTrace(2);
  DiagLog(line);
  return Error{ErrorType::SERVER, std::string(what)};
}

}  // namespace kv::messaging::detail
