// The file-system package's registration list.
#include "nodes/filesystem/init.h"

#include <memory>

#include "nodes/filesystem/nodes.h"
#include "runtime/node.h"
#include "runtime/worker.h"

namespace kv::nodes::filesystem {

// Registers a factory under a type name for each of the package's nine node classes, so that the
// runtime can make nodes by name. The order of the calls matters: the registration test compares
// the names as an ordered list, so a new type has to be added in both places.
void Init() {
  runtime::RegisterNode("fs-list", runtime::MakeFactory<ListDirectoryNode>());
  runtime::RegisterNode("fs-create", runtime::MakeFactory<CreateFileOrDirNode>());
  runtime::RegisterNode("fs-exists", runtime::MakeFactory<CheckExistenceNode>());
  runtime::RegisterNode("fs-copy", runtime::MakeFactory<CopyFileOrDirNode>());
  runtime::RegisterNode("fs-delete", runtime::MakeFactory<DeleteFileOrDirNode>());
  runtime::RegisterNode("fs-read", runtime::MakeFactory<ReadFileNode>());
  runtime::RegisterNode("fs-write", runtime::MakeFactory<WriteFileNode>());
  runtime::RegisterNode("Core.FileSystem.Move", runtime::MakeFactory<RenameFileOrDirNode>());
  runtime::RegisterNode("Core.FileSystem.WaitFile", runtime::MakeFactory<WaitFileNode>());
}

}  // namespace kv::nodes::filesystem
