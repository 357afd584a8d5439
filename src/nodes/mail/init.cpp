// The mail package's registration list.
#include "nodes/mail/init.h"

#include <memory>

#include "nodes/mail/act.h"
#include "nodes/mail/read.h"
#include "nodes/mail/send.h"
#include "runtime/node.h"

namespace kv::nodes::mail {

void Init() {
  runtime::RegisterNode("mail-send", std::make_shared<SendNodeFactory>());
  runtime::RegisterNode("mail-get", std::make_shared<GetMailNodeFactory>());
  runtime::RegisterNode("mail-search", std::make_shared<SearchMailNodeFactory>());
  runtime::RegisterNode("mail-save-attachments", std::make_shared<SaveAttachmentsNodeFactory>());
  runtime::RegisterNode("Core.Mail.Delete", std::make_shared<DeleteMailNodeFactory>());
}

}  // namespace kv::nodes::mail
