// "mail-get" and "mail-search": one connection per message, the folder opened, the messages fetched whole
// and read into Message records.
#include "nodes/mail/read.h"

#include <algorithm>

#include "nodes/mail/imap_node.h"
#include "runtime/value.h"

namespace kv::nodes::mail {
namespace {

// Reads messages from one IMAP folder and returns them as JSON in the node's output message. Each
// Work method checks its settings and inputs before it logs in, then passes the session's client
// to getMail or searchMail. Those select the folder and work out a message set, from the folder's
// count or from a search, and FetchMessages reads that set into Message records. The folder must
// be selected before the search and the fetch, because message numbers have a meaning only within
// it. Failures carry a code for the step that failed, and the output is written only after the
// whole fetch has succeeded.
constexpr const char* kFetchItems = "(ENVELOPE UID BODY[])";

// FETCH of set; a message that cannot be read fails with its own code, a failed command with fetch_code.
runtime::Outcome<std::vector<Message>> FetchMessages(imap::Client& c, const std::string& set,
                                                     bool with_message_id, const std::string& body_code,
                                                     const std::string& fetch_code) {
  std::vector<Message> out;
  // The callback can return only a plain Result, which has no room for the runtime error's code,
  // so the full error is kept here.
  std::optional<runtime::Error> failed;
  auto r = c.Fetch(set, kFetchItems, false, [&](const imap::FetchItem& item) -> Result<void> {
    auto m = ReadMessage(item, with_message_id, body_code);
    if (!m) {
      failed = m.error();
      return Fail(m.error().Message);
    }
    out.push_back(std::move(*m));
    return {};
  });
  // Checked before r: a message that could not be read would otherwise be reported as a failed
  // FETCH command under fetch_code. Messages already collected in out are dropped in both cases.
  if (failed) return std::unexpected(*failed);
  if (!r) return std::unexpected(CommandFailed(fetch_code, r.error()));
  return out;
}

}  // namespace

runtime::Outcome<std::vector<Message>> getMail(imap::Client& c, const std::string& folder, std::int64_t top,
                                               bool mark_read) {
  // The listing itself is not used; only its failure matters, and it ends the call before the
  // folder is selected.
  if (auto r = c.List("", "*"); !r) return std::unexpected(CommandFailed("Core.Mail.Get.ErrList", r.error()));
  // Fetching BODY[] sets the \Seen flag in a folder opened for writing, so mark_read takes effect
  // through the way the folder is opened and no separate flag command follows.
  auto n = c.Select(folder, !mark_read);
  if (!n) return std::unexpected(CommandFailed("Core.Mail.Get.ErrSelect", n.error()));
  // Message numbers start at 1, so an empty folder has no valid range; going on would build the
  // set "1:0".
  if (*n == 0) return std::vector<Message>{};
  std::int64_t k = top - 1;
  // With 10 messages and top 3, k is 2 and the set is "8:10"; with 2 messages the test 2 > 2 fails
  // and the set is "1:2". Comparing before subtracting keeps a very large top from producing a
  // start below 1.
  std::int64_t from = *n > k ? *n - k : 1;
  std::string set = std::to_string(from) + ":" + std::to_string(*n);
  return FetchMessages(c, set, true, "Core.Mail.Get.ErrBody", "Core.Mail.Get.ErrUidFetch");
}

runtime::Outcome<runtime::Reply> GetMailNode::Work(const runtime::Context&, std::string_view raw,
                                                   nlohmann::json& msg) {
  const std::string code = "Core.Mail.Get.ErrCredentials";
  auto item = EmailCredentials(config_.OptCredentials, code);
  if (!item) return std::unexpected(item.error());
  auto folder = runtime::GetStringValue(raw, config_.InMailFolder);
  if (!folder) return std::unexpected(folder.error());
  if (folder->empty()) return runtime::Failed("Core.Mail.Get.ErrFolder", "Folder could not be empty");
  auto top = runtime::GetIntValue(raw, config_.InTop);
  if (!top) return std::unexpected(top.error());
  // getMail relies on this check: a top of 0 would make k -1 and start the range one past the last
  // message.
  if (*top <= 0) return runtime::Failed("Core.Mail.Get.ErrTop", "Top value must be greater than zero");
  auto client = Login(item->Inbox, "Core.Mail.GetMail.ErrDialTLS", "Core.Mail.Get.ErrLogin");
  if (!client) return std::unexpected(client.error());
  // The client is moved into the session, so from here on it is reached only through
  // session.client().
  Session session(std::move(*client));
  auto messages = getMail(session.client(), *folder, *top, config_.OptMarkRead);
  if (!messages) return std::unexpected(messages.error());
  if (auto w = runtime::SetInterfaceValue(msg, config_.OutMessages, MessagesJson(*messages)); !w)
    return std::unexpected(w.error());
  return runtime::Reply::Encode();
}

std::optional<std::time_t> parseDateWithin(const std::string& name, std::time_t now) {
  struct Window {
    const char* name;
    int days, months, years;
  };
  static constexpr Window kWindows[] = {{"1day", 1, 0, 0},    {"3days", 3, 0, 0},  {"1week", 7, 0, 0},
                                        {"2weeks", 14, 0, 0}, {"1month", 0, 1, 0}, {"2months", 0, 2, 0},
                                        {"6months", 0, 6, 0}, {"1year", 0, 0, 1}};
  for (const auto& w : kWindows) {
    // The match is exact and case-sensitive, so "1Day" falls through to nullopt.
    if (name != w.name) continue;
    std::tm tm{};
    localtime_r(&now, &tm);
    tm.tm_year -= w.years;
    tm.tm_mon -= w.months;
    tm.tm_mday -= w.days;
    // Lets mktime decide whether daylight saving applies on the new date; keeping the flag of now
    // could shift the result by an hour when the window crosses a clock change.
    tm.tm_isdst = -1;
    // mktime brings out-of-range fields back into range: 3 March 2026 less 7 days is day -4 of
    // March, which becomes 24 February.
    return std::mktime(&tm);
  }
  return std::nullopt;
}

std::string ImapDate(std::time_t t) {
  // IMAP dates use English month names, and a fixed table keeps them independent of the process
  // locale.
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  localtime_r(&t, &tm);
  return std::to_string(tm.tm_mday) + "-" + kMonths[tm.tm_mon] + "-" + std::to_string(tm.tm_year + 1900);
}

// Builds a flat list in which each key is followed by its value; IMAP joins several keys with AND,
// so every added criterion narrows the result.
std::vector<imap::Arg> SearchArgs(const SearchCriteria& c) {
  std::vector<imap::Arg> args;
  for (auto [key, text] : {std::pair<const char*, const std::string*>{"FROM", &c.from},
                           {"TO", &c.to},
                           {"CC", &c.cc},
                           {"BCC", &c.bcc},
                           {"SUBJECT", &c.subject},
                           {"BODY", &c.body}}) {
    if (text->empty()) continue;
    args.push_back(imap::Arg::Atom(key));
    // Only the key is an atom. The criterion goes as a string argument because it may hold spaces
    // or other characters an atom cannot carry.
    args.push_back(imap::Arg::String(*text));
  }
  if (c.since) {
    args.push_back(imap::Arg::Atom("SINCE"));
    args.push_back(imap::Arg::Atom(ImapDate(*c.since)));
  }
  return args;
}

runtime::Outcome<std::vector<Message>> searchMail(imap::Client& c, const std::string& folder,
                                                  const SearchCriteria& criteria) {
  auto n = c.Select(folder, false);
  if (!n) return std::unexpected(CommandFailed("Core.Mail.Search.ErrSelect", n.error()));
  if (*n == 0) return std::vector<Message>{};
  auto args = SearchArgs(criteria);
  auto found = c.Search("UTF-8", args);
  // US-ASCII is tried once, and only when the server rejects the charset; any other failure is
  // returned as it is.
  if (!found && found.error().code == "BADCHARSET") found = c.Search("US-ASCII", args);
  if (!found) return std::unexpected(CommandFailed("Core.Mail.Search.ErrSearch", found.error()));
  // No hits is a success with an empty list, and there would be nothing to build a sequence set
  // from.
  if (found->empty()) return std::vector<Message>{};
  // SEARCH promises no order for its hits, so they are put in ascending order before the set is
  // formed.
  std::sort(found->begin(), found->end());
  return FetchMessages(c, imap::SequenceSet(*found), false, "Core.Mail.Search.ErrBody",
                       "Core.Mail.Search.ErrUidFetch");
}

runtime::Outcome<runtime::Reply> SearchMailNode::Work(const runtime::Context&, std::string_view raw,
                                                      nlohmann::json& msg) {
  const std::string code = "Core.Mail.Search.ErrCredentials";
  // Runs ahead of the date check, so a credentials setting that fails here is reported before an
  // unselected date window.
  if (auto v = CheckVault(config_.OptCredentials, code); !v) return std::unexpected(v.error());
  if (Unselected(config_.OptDateWithin)) return runtime::Failed(code, "Date with-in has to be selected");
  auto item = EmailCredentials(config_.OptCredentials, code);
  if (!item) return std::unexpected(item.error());
  std::string folder;
  SearchCriteria criteria;
  // Pairs each input with the place its text goes to; the first input that cannot be read ends the
  // node before any connection is made.
  for (auto [ref, out] :
       {std::pair<const std::optional<runtime::Var>*, std::string*>{&config_.InMailFolder, &folder},
        {&config_.InFrom, &criteria.from},
        {&config_.InTo, &criteria.to},
        {&config_.InCc, &criteria.cc},
        {&config_.InBcc, &criteria.bcc},
        {&config_.InSubject, &criteria.subject},
        {&config_.InBody, &criteria.body}}) {
    auto v = runtime::GetStringValue(raw, *ref);
    if (!v) return std::unexpected(v.error());
    *out = std::move(*v);
  }
  // A name the table does not know leaves since unset, and the search then runs without a date
  // limit.
  criteria.since = parseDateWithin(config_.OptDateWithin);
  auto client = Login(item->Inbox, "Core.Mail.SearchMail.ErrDialTLS", "Core.Mail.Search.ErrLogin");
  if (!client) return std::unexpected(client.error());
  Session session(std::move(*client));
  auto messages = searchMail(session.client(), folder, criteria);
  if (!messages) return std::unexpected(messages.error());
  if (auto w = runtime::SetInterfaceValue(msg, config_.OutMessages, MessagesJson(*messages)); !w)
    return std::unexpected(w.error());
  return runtime::Reply::Encode();
}

}  // namespace kv::nodes::mail
