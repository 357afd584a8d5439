// The mail package's registration order.
#include "nodes/mail/init.h"

#include <gtest/gtest.h>

#include "runtime/node.h"

namespace kv::nodes::mail {
namespace {

// Calls Init once and compares the whole list of registered types, so an extra or reordered name
// fails just like a missing one.
TEST(MailInitTest, RegistersTheFiveTypesInOrder) {
  Init();
  EXPECT_EQ(runtime::RegisteredNodeTypes(),
            (std::vector<std::string>{"mail-send", "mail-get", "mail-search", "mail-save-attachments",
                                      "Core.Mail.Delete"}));
}

}  // namespace
}  // namespace kv::nodes::mail
