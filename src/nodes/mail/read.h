// The reading node types: "mail-get" (the newest messages of a folder) and "mail-search" (the messages
// of a folder that meet criteria within a date window).
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "json/decode.h"
#include "nodes/mail/imap_client.h"
#include "nodes/mail/message.h"
#include "runtime/node.h"
#include "runtime/var.h"
#include "runtime/worker.h"
#include "session/credentials.h"

namespace kv::nodes::mail {

struct GetMailNodeConfig {
  runtime::CommonProperties Common;
  std::optional<runtime::Var> InMailFolder;
  std::optional<runtime::Var> InTop;
  std::optional<runtime::Var> OutMessages;
  std::string OptProtocol;
  std::optional<session::Credentials> OptCredentials;
  bool OptMarkRead = false;
};
KV_JSON_RECORD(GetMailNodeConfig, KV_EMBED(Common), KV_FIELD(InMailFolder), KV_FIELD(InTop),
               KV_FIELD(OutMessages), KV_FIELD(OptProtocol), KV_FIELD(OptCredentials), KV_FIELD(OptMarkRead))

struct SearchMailNodeConfig {
  runtime::CommonProperties Common;
  std::optional<runtime::Var> InMailFolder;
  std::optional<runtime::Var> InFrom;
  std::optional<runtime::Var> InTo;
  std::optional<runtime::Var> InCc;
  std::optional<runtime::Var> InBcc;
  std::optional<runtime::Var> InSubject;
  std::optional<runtime::Var> InBody;
  std::optional<runtime::Var> OutMessages;
  std::string OptProtocol;
  std::optional<session::Credentials> OptCredentials;
  std::string OptDateWithin;
};
KV_JSON_RECORD(SearchMailNodeConfig, KV_EMBED(Common), KV_FIELD(InMailFolder), KV_FIELD(InFrom),
               KV_FIELD(InTo), KV_FIELD(InCc), KV_FIELD(InBcc), KV_FIELD(InSubject), KV_FIELD(InBody),
               KV_FIELD(OutMessages), KV_FIELD(OptProtocol), KV_FIELD(OptCredentials),
               KV_FIELD(OptDateWithin))

// The newest `top` messages of the folder (every message when it holds fewer), in the server's order.
runtime::Outcome<std::vector<Message>> getMail(imap::Client& c, const std::string& folder, std::int64_t top,
                                               bool mark_read);

class GetMailNode : public runtime::Worker<GetMailNode, GetMailNodeConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return runtime::NodeCodes::Of("Core.Mail.Get", "Core.Mail.Get.ErrOnMessage");
  }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context&, std::string_view raw,
                                        nlohmann::json& msg) override;
};

// The start of the named window ("1day", "3days", "1week", "2weeks", "1month", "2months", "6months",
// "1year"): `now` moved back in local calendar arithmetic, a missing day rolling into the next month;
// nullopt for any other name.
std::optional<std::time_t> parseDateWithin(const std::string& name, std::time_t now = std::time(nullptr));
// The local calendar date of t in the form of IMAP's SINCE ("3-Mar-2026").
std::string ImapDate(std::time_t t);

// The search criteria, in the order FROM, TO, CC, BCC, SUBJECT, BODY, SINCE; empty texts add no key.
struct SearchCriteria {
  std::string from, to, cc, bcc, subject, body;
  std::optional<std::time_t> since;
};
std::vector<imap::Arg> SearchArgs(const SearchCriteria& c);

runtime::Outcome<std::vector<Message>> searchMail(imap::Client& c, const std::string& folder,
                                                  const SearchCriteria& criteria);

class SearchMailNode : public runtime::Worker<SearchMailNode, SearchMailNodeConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return runtime::NodeCodes::Of("Core.Mail.Search", "Core.Mail.Search.OnMessage");
  }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context&, std::string_view raw,
                                        nlohmann::json& msg) override;
};

}  // namespace kv::nodes::mail
