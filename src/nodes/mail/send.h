// The "mail-send" node type: one mail built from the inputs, sent through the SMTP server of an e-mail
// vault item.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json/decode.h"
#include "runtime/node.h"
#include "runtime/var.h"
#include "runtime/worker.h"
#include "session/credentials.h"

namespace kv::nodes::mail {

struct SendNodeConfig {
  runtime::CommonProperties Common;
  std::optional<runtime::Var> InFrom;
  std::optional<runtime::Var> InTo;
  std::optional<runtime::Var> InCc;
  std::optional<runtime::Var> InBcc;
  std::optional<runtime::Var> InReplyTo;
  std::optional<runtime::Var> InSubject;
  std::optional<runtime::Var> InBody;
  std::optional<session::Credentials> OptCredentials;
  bool OptHtmlBody = false;
  std::optional<runtime::Var> OptAttachments;
  std::vector<std::string> OptCustomAttachments;
};
KV_JSON_RECORD(SendNodeConfig, KV_EMBED(Common), KV_FIELD(InFrom), KV_FIELD(InTo), KV_FIELD(InCc),
               KV_FIELD(InBcc), KV_FIELD(InReplyTo), KV_FIELD(InSubject), KV_FIELD(InBody),
               KV_FIELD(OptCredentials), KV_FIELD(OptHtmlBody), KV_FIELD(OptAttachments),
               KV_FIELD(OptCustomAttachments))

// One SMTP transaction over libcurl: implicit TLS (the node asks for it on port 465), else STARTTLS when
// offered (required when a user name is set, so a password never travels in the clear); AUTH PLAIN, or
// LOGIN when the server offers no PLAIN, only when the server offers AUTH. The failure text names the
// server and the cause.
Result<void> SendSmtp(const session::SmtpServer& server, bool implicit_tls, const std::string& from,
                      const std::vector<std::string>& recipients, const std::string& data);

// The body value as mail text: a text as it is, a number in its shortest form, true/false, null as "",
// an object or list as its JSON text.
std::string BodyText(const nlohmann::json& v);

// The input passes on unchanged.
class SendNode : public runtime::Worker<SendNode, SendNodeConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return runtime::NodeCodes::Of("Core.Mail.Send", "Core.Mail.Send.OnMessage");
  }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context&, std::string_view raw,
                                        nlohmann::json& msg) override;

 private:
  Result<void> Send(const session::SmtpServer& smtp, const std::string& from,
                    const std::vector<std::string>& to, const std::vector<std::string>& cc,
                    const std::vector<std::string>& bcc, const std::string& reply_to,
                    const std::string& subject, const std::string& body,
                    const std::vector<std::string>& paths);
};

}  // namespace kv::nodes::mail
