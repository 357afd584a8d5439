// The mail package's registration list.
#include "nodes/mail/init.h"

#include <memory>

#include "nodes/mail/act.h"
#include "nodes/mail/read.h"
#include "nodes/mail/send.h"
#include "runtime/node.h"
#include "runtime/worker.h"

namespace kv::nodes::mail {

void Init() {
  runtime::RegisterNode("mail-send", runtime::MakeFactory<SendNode>());
  runtime::RegisterNode("mail-get", runtime::MakeFactory<GetMailNode>());
  runtime::RegisterNode("mail-search", runtime::MakeFactory<SearchMailNode>());
  runtime::RegisterNode("mail-save-attachments", runtime::MakeFactory<SaveAttachmentsNode>());
  runtime::RegisterNode("Core.Mail.Delete", runtime::MakeFactory<DeleteMailNode>());
}

}  // namespace kv::nodes::mail
