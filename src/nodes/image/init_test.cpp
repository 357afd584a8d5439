// The package's registration list.
#include "nodes/image/init.h"

#include <gtest/gtest.h>

#include "runtime/node.h"

namespace kv::nodes::image {
namespace {

TEST(ImageInitTest, RegistersItsTypesInOrder) {
  // Without a bus connection each registration logs its failed subscription; the list is kept anyway.
  Init();
  EXPECT_EQ(runtime::RegisteredNodeTypes(),
            (std::vector<std::string>{"image-capture", "image-find", "image-wait", "image-click",
                                      "image-select-copy", "image-click-type", "image-actions"}));
}

}  // namespace
}  // namespace kv::nodes::image
