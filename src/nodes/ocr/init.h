// The text-recognition node package.
#pragma once

namespace kv::nodes::ocr {

// Registers "ocr-detect-text", "ocr-get-text", "ocr-click-text", "ocr-text-exists", "ocr-actions".
void Init();

}  // namespace kv::nodes::ocr
