// The ftp package's registration list.
#include "nodes/ftp/init.h"

#include <memory>
#include <mutex>

#include "nodes/ftp/nodes.h"
#include "nodes/ftp/session.h"
#include "runtime/node.h"
#include "runtime/runstate.h"

namespace kv::nodes::ftp {

void Init() {
  runtime::RegisterNode("ftp-connect", std::make_shared<ConnectNodeFactory>());
  runtime::RegisterNode("ftp-disconnect", std::make_shared<DisconnectNodeFactory>());
  runtime::RegisterNode("ftp-fileexists", std::make_shared<FileExistsNodeFactory>());
  runtime::RegisterNode("ftp-createdir", std::make_shared<CreateDirNodeFactory>());
  runtime::RegisterNode("ftp-listdir", std::make_shared<ListDirectoryNodeFactory>());
  runtime::RegisterNode("ftp-removedir", std::make_shared<RemoveDirNodeFactory>());
  runtime::RegisterNode("ftp-removefile", std::make_shared<RemoveFileNodeFactory>());
  runtime::RegisterNode("ftp-upload", std::make_shared<UploadNodeFactory>());
  runtime::RegisterNode("ftp-download", std::make_shared<DownloadNodeFactory>());
  static std::once_flag hook;
  std::call_once(hook, [] { runtime::AddStopHook(CloseAllSessions); });
}

}  // namespace kv::nodes::ftp
