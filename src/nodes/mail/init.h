// The mail package's registration.
#pragma once

namespace kv::nodes::mail {

// Registers "mail-send", "mail-get", "mail-search", "mail-save-attachments", "Core.Mail.Delete".
void Init();

}  // namespace kv::nodes::mail
