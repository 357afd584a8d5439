// The image package's registration list.
#include "nodes/image/init.h"

#include <memory>

#include "nodes/image/actions.h"
#include "nodes/image/capture.h"
#include "nodes/image/click.h"
#include "nodes/image/click_type.h"
#include "nodes/image/find.h"
#include "nodes/image/select_copy.h"
#include "nodes/image/wait.h"
#include "runtime/node.h"
#include "runtime/worker.h"

namespace kv::nodes::image {

// Ties each node type name to a factory for the class that implements it. The registry keeps the
// order of these calls and the package's test compares the whole list, so adding, renaming or
// moving an entry means changing that test as well.
void Init() {
  runtime::RegisterNode("image-capture", runtime::MakeFactory<CaptureNode>());
  runtime::RegisterNode("image-find", runtime::MakeFactory<FindNode>());
  runtime::RegisterNode("image-wait", runtime::MakeFactory<WaitNode>());
  runtime::RegisterNode("image-click", runtime::MakeFactory<ClickNode>());
  runtime::RegisterNode("image-select-copy", runtime::MakeFactory<SelectCopyNode>());
  runtime::RegisterNode("image-click-type", runtime::MakeFactory<ClickTypeNode>());
  runtime::RegisterNode("image-actions", runtime::MakeFactory<ImageActionsNode>());
}

}  // namespace kv::nodes::image
