// The Google Cloud AI package's registration.
#pragma once

namespace kv::nodes::cognitive {

// Registers "text-translate", "detect-intent", "text-analyze", "text-to-speech", "speech-to-text".
void Init();

}  // namespace kv::nodes::cognitive
