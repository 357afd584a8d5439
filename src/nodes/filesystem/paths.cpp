// The nodes that work on paths as a whole: create, exists, copy, delete, move.
#include "nodes/filesystem/nodes.h"
#include "platform/files.h"
#include "runtime/value.h"

namespace kv::nodes::filesystem {

// Creates, tests, copies, deletes and moves paths through the platform layer. Each Work resolves
// its path inputs from the raw message, refuses empty ones with a code of its own, then acts and
// reports a platform failure under a node code with the platform's text. Create and exists store a
// result in msg and encode it as the reply, while copy, delete and move pass the message on.
runtime::Outcome<runtime::Reply> CreateFileOrDirNode::Work(const runtime::Context&, std::string_view raw,
                                                           nlohmann::json& msg) {
  KV_TRY_READ(path, runtime::GetStringValue(raw, config_.InPath));
  if (path->empty()) return runtime::Failed("Core.FileSystem.Create.ErrPath", "Path can not be empty");
  const auto& type = config_.OptType;
  if (type == "_") return runtime::Failed("Core.FileSystem.Create.ErrFileType", "File type must be selected");
  if (type == "directory") {
    // Presence is all that counts, not the kind of entry: asking for a directory where a file
    // stands also fails with "Directory already exists".
    if (platform::PathPresent(*path))
      return runtime::Failed("Core.FileSystem.Create.ErrExists", "Directory already exists");
    if (auto r = platform::MakeFolders(*path); !r)
      return runtime::Failed("Core.FileSystem.Create.ErrMkdirAll", r.error().text);
  } else if (type == "file") {
    if (platform::PathPresent(*path))
      return runtime::Failed("Core.FileSystem.Create.ErrExists", "File already exists");
    // Unlike MakeFolders, this does not create missing parents, so a file in an absent folder
    // fails with ErrCreate.
    if (auto r = platform::CreateEmptyFile(*path); !r)
      return runtime::Failed("Core.FileSystem.Create.ErrCreate", r.error().text);
  }
  // This runs after the creation, so a failure here leaves the new file or folder in place. The
  // path is stored exactly as it was read.
  if (auto r = runtime::SetStringValue(msg, config_.OutPath, *path); !r)
    return std::unexpected(std::move(r).error());
  return runtime::Reply::Encode();
}

runtime::Outcome<runtime::Reply> CheckExistenceNode::Work(const runtime::Context&, std::string_view raw,
                                                          nlohmann::json& msg) {
  KV_TRY_READ(path, runtime::GetStringValue(raw, config_.InPath));
  if (path->empty()) return runtime::Failed("Core.FileSystem.PathExists.ErrPath", "Path can not be empty");
  // PathPresent follows links, so a dangling link gives false, while a path below a regular file
  // gives true.
  if (auto r = runtime::SetInterfaceValue(msg, config_.OutResult, platform::PathPresent(*path)); !r) {
    return std::unexpected(std::move(r).error());
  }
  return runtime::Reply::Encode();
}

runtime::Outcome<runtime::Reply> CopyFileOrDirNode::Work(const runtime::Context&, std::string_view raw,
                                                         nlohmann::json&) {
  KV_TRY_READ(src, runtime::GetStringValue(raw, config_.InSrcPath));
  // Both paths are read before either is checked, so an unreadable destination is reported ahead
  // of an empty source.
  KV_TRY_READ(dst, runtime::GetStringValue(raw, config_.InDestPath));
  if (src->empty())
    return runtime::Failed("Core.FileSystem.Copy.ErrSourcePath", "Source path can not be empty");
  if (dst->empty())
    return runtime::Failed("Core.FileSystem.Copy.ErrDestPath", "Destination path can not be empty");
  // Because the check follows links, a dangling link given as the source is refused here, before
  // CopyTree sees it.
  if (!platform::PathPresent(*src))
    return runtime::Failed("Core.FileSystem.Copy.ErrNotExist", "Source path does not exist");
  if (auto r = platform::CopyTree(*src, *dst); !r)
    return runtime::Failed("Core.FileSystem.Copy.ErrCopy", r.error().text);
  return runtime::Reply::PassOn();
}

runtime::Outcome<runtime::Reply> DeleteFileOrDirNode::Work(const runtime::Context&, std::string_view raw,
                                                           nlohmann::json&) {
  KV_TRY_READ(path, runtime::GetStringValue(raw, config_.InPath));
  if (path->empty()) return runtime::Failed("Core.FileSystem.Delete.ErrPath", "Path could not be empty");
  // A missing path gets a code of its own and not the general ErrDelete. A dangling link counts as
  // missing too, so it is not removed.
  if (!platform::PathPresent(*path)) {
    return runtime::Failed("Core.FileSystem.Delete.ErrInvalidPath", "The specified path is not valid");
  }
  // Without the recursive option a folder that still has content is an error and stays as it is.
  if (auto r = platform::RemovePath(*path, config_.OptRecursive); !r) {
    return runtime::Failed("Core.FileSystem.Delete.ErrDelete", r.error().text);
  }
  return runtime::Reply::PassOn();
}

runtime::Outcome<runtime::Reply> RenameFileOrDirNode::Work(const runtime::Context&, std::string_view raw,
                                                           nlohmann::json&) {
  KV_TRY_READ(src, runtime::GetStringValue(raw, config_.InSrcPath));
  // The source is checked before the destination is read, so an empty source is reported first.
  if (src->empty())
    return runtime::Failed("Core.FileSystem.RenameFileOrDir.ErrPath", "Path could not be empty");
  KV_TRY_READ(dst, runtime::GetStringValue(raw, config_.InDestPath));
  if (dst->empty())
    return runtime::Failed("Core.FileSystem.RenameFileOrDir.ErrPath", "Path could not be empty");
  // There is no presence check here: a missing source or a folder at the destination comes back
  // from Rename itself as ErrMove.
  if (auto r = platform::Rename(*src, *dst); !r) {
    return runtime::Failed("Core.FileSystem.RenameFileOrDir.ErrMove", r.error().text);
  }
  return runtime::Reply::PassOn();
}

}  // namespace kv::nodes::filesystem
