// The Slack package's registration.
#pragma once

namespace kv::nodes::assistant {

// Registers "chat-in", "chat-out", "chat-message", "Core.Assistant.ChatUpload".
void Init();

}  // namespace kv::nodes::assistant
