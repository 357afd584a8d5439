// The ftp package's registration list.
#include "nodes/ftp/init.h"

#include <memory>
#include <mutex>

#include "nodes/ftp/nodes.h"
#include "nodes/ftp/session.h"
#include "runtime/node.h"
#include "runtime/runstate.h"
#include "runtime/worker.h"

namespace kv::nodes::ftp {

// Ties each type name to a factory for its node class and hands the package's session cleanup to
// the runtime.
void Init() {
  runtime::RegisterNode("ftp-connect", runtime::MakeFactory<ConnectNode>());
  runtime::RegisterNode("ftp-disconnect", runtime::MakeFactory<DisconnectNode>());
  runtime::RegisterNode("ftp-fileexists", runtime::MakeFactory<FileExistsNode>());
  runtime::RegisterNode("ftp-createdir", runtime::MakeFactory<CreateDirNode>());
  runtime::RegisterNode("ftp-listdir", runtime::MakeFactory<ListDirectoryNode>());
  runtime::RegisterNode("ftp-removedir", runtime::MakeFactory<RemoveDirNode>());
  runtime::RegisterNode("ftp-removefile", runtime::MakeFactory<RemoveFileNode>());
  runtime::RegisterNode("ftp-upload", runtime::MakeFactory<UploadNode>());
  runtime::RegisterNode("ftp-download", runtime::MakeFactory<DownloadNode>());
  static std::once_flag hook;
  // The flag guards the hook alone: a second call of Init runs the registrations above again but
  // does not add CloseAllSessions twice. As a static local it lasts for the whole process.
  std::call_once(hook, [] { runtime::AddStopHook(CloseAllSessions); });
}

}  // namespace kv::nodes::ftp
