// The system clipboard as text.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace kv::platform {

// The clipboard's text, byte for byte as its owner gives it (nothing trimmed). An empty clipboard, or one
// that holds no text, gives "". Fails when the clipboard cannot be reached (no display, the clipboard
// program is missing or fails otherwise), with the reason.
Result<std::string> ReadAll();

// Puts `text` on the clipboard (the empty text too); it stays there after the robot ends, until something
// else is copied. Returns once the clipboard gives the text back to a reader (at most a few seconds when
// another program copies something meanwhile). Fails when the clipboard cannot be reached, with the reason.
Result<void> WriteAll(std::string_view text);

}  // namespace kv::platform
