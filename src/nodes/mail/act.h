// The node types that act on one message named by its UID: "Core.Mail.Delete" (flags it \Deleted) and
// "mail-save-attachments" (writes its attachments into a local folder).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/decode.h"
#include "nodes/mail/imap_client.h"
#include "runtime/node.h"
#include "runtime/var.h"
#include "runtime/worker.h"
#include "session/credentials.h"

namespace kv::nodes::mail {

struct DeleteMailNodeConfig {
  runtime::CommonProperties Common;
  std::optional<runtime::Var> InMailFolder;
  std::optional<runtime::Var> InUid;
  std::string OptProtocol;
  std::optional<session::Credentials> OptCredentials;
};
KV_JSON_RECORD(DeleteMailNodeConfig, KV_EMBED(Common), KV_FIELD(InMailFolder), KV_FIELD(InUid),
               KV_FIELD(OptProtocol), KV_FIELD(OptCredentials))

struct SaveAttachmentsNodeConfig {
  runtime::CommonProperties Common;
  std::optional<runtime::Var> InMailFolder;
  std::optional<runtime::Var> InDownloadPath;
  std::optional<runtime::Var> InUid;
  std::optional<runtime::Var> OutAttachments;
  std::string OptProtocol;
  std::optional<session::Credentials> OptCredentials;
};
KV_JSON_RECORD(SaveAttachmentsNodeConfig, KV_EMBED(Common), KV_FIELD(InMailFolder), KV_FIELD(InDownloadPath),
               KV_FIELD(InUid), KV_FIELD(OutAttachments), KV_FIELD(OptProtocol), KV_FIELD(OptCredentials))

// An integer read as a UID: nullopt outside 0 .. 2^32-1 (a value is never cut to its low bits, which
// would name another message).
std::optional<std::uint32_t> UidOf(std::int64_t v);

// Flags the first message of the folder whose UID is uid \Deleted (STORE +FLAGS.SILENT); nothing else.
runtime::Outcome<> DeleteMail(imap::Client& c, const std::string& folder, std::uint32_t uid);

class DeleteMailNode : public runtime::Worker<DeleteMailNode, DeleteMailNodeConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return runtime::NodeCodes::Of("Core.Mail.Get", "Core.Mail.Get.ErrOnMessage");
  }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context&, std::string_view raw,
                                        nlohmann::json& msg) override;
};

// The name an attachment is saved under: its last path element with control characters removed; nullopt
// when that leaves "", "." or "..".
std::optional<std::string> SafeAttachmentName(const std::string& name);

// Writes every attachment of the message into folder; the paths written, in the order of the parts.
runtime::Outcome<std::vector<std::string>> saveAttachments(imap::Client& c, const std::string& folder,
                                                           std::uint32_t uid, const std::string& download);

class SaveAttachmentsNode : public runtime::Worker<SaveAttachmentsNode, SaveAttachmentsNodeConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return runtime::NodeCodes::Of("Core.Mail.SaveAttachments", "Core.Mail.SaveAttachments.OnMessage");
  }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context&, std::string_view raw,
                                        nlohmann::json& msg) override;
};

}  // namespace kv::nodes::mail
