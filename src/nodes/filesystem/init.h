// The file-system package's registration.
#pragma once

namespace kv::nodes::filesystem {

// Registers "fs-list", "fs-create", "fs-exists", "fs-copy", "fs-delete", "fs-read", "fs-write",
// "Core.FileSystem.Move" and "Core.FileSystem.WaitFile", in that order.
void Init();

}  // namespace kv::nodes::filesystem
