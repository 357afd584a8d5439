// Fault reports of CaptureErrors.
#include "messaging/capture.h"

#include "logging/diag_log.h"
#include "platform/stacktrace.h"

namespace kv::messaging::detail {

// Message and stack go to the log in one call; the returned Error holds its own copy of `what`
// alone.
Error Fault(std::string_view what) {
  std::string line = "Caught panic: ";
  line += what;
  line += '\n';
  line += platform::StackTrace(2);
  logging::DiagLog(line);
  return Error{ErrorType::SERVER, std::string(what)};
}

}  // namespace kv::messaging::detail
