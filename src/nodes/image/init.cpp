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

namespace kv::nodes::image {

void Init() {
  runtime::RegisterNode("image-capture", std::make_shared<CaptureNodeFactory>());
  runtime::RegisterNode("image-find", std::make_shared<FindNodeFactory>());
  runtime::RegisterNode("image-wait", std::make_shared<WaitNodeFactory>());
  runtime::RegisterNode("image-click", std::make_shared<ClickNodeFactory>());
  runtime::RegisterNode("image-select-copy", std::make_shared<SelectCopyNodeFactory>());
  runtime::RegisterNode("image-click-type", std::make_shared<ClickTypeNodeFactory>());
  runtime::RegisterNode("image-actions", std::make_shared<ImageActionsNodeFactory>());
}

}  // namespace kv::nodes::image
