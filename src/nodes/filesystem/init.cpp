// The file-system package's registration list.
#include "nodes/filesystem/init.h"

#include <memory>

#include "nodes/filesystem/nodes.h"
#include "runtime/node.h"

namespace kv::nodes::filesystem {

void Init() {
  runtime::RegisterNode("fs-list", std::make_shared<ListDirectoryNodeFactory>());
  runtime::RegisterNode("fs-create", std::make_shared<CreateFileOrDirNodeFactory>());
  runtime::RegisterNode("fs-exists", std::make_shared<CheckExistenceNodeFactory>());
  runtime::RegisterNode("fs-copy", std::make_shared<CopyFileOrDirNodeFactory>());
  runtime::RegisterNode("fs-delete", std::make_shared<DeleteFileOrDirNodeFactory>());
  runtime::RegisterNode("fs-read", std::make_shared<ReadFileNodeFactory>());
  runtime::RegisterNode("fs-write", std::make_shared<WriteFileNodeFactory>());
  runtime::RegisterNode("Core.FileSystem.Move", std::make_shared<RenameFileOrDirNodeFactory>());
  runtime::RegisterNode("Core.FileSystem.WaitFile", std::make_shared<WaitFileNodeFactory>());
}

}  // namespace kv::nodes::filesystem
