// The capture tool's work: the whole display as a PNG image, as the text the agent hands to the cloud.
#pragma once

#include <string>

#include "platform/result.h"

namespace kv::agent::capture {

// Standard base64 (padded) of a PNG file of the display named by DISPLAY, no line end. Fails when the
// display cannot be captured or the image cannot be encoded.
Result<std::string> CaptureText();

}  // namespace kv::agent::capture
