// How the mouse nodes report that the input layer could not reach the desktop.
#pragma once

#include <string>

#include "platform/result.h"
#include "runtime/error.h"

namespace kv::nodes::mouse {

inline std::unexpected<runtime::Error> LayerFailed(const kv::Failure& f) {
  return runtime::Failed("Core.ErrInternal", f.text);
}

}  // namespace kv::nodes::mouse
