// "mail-send": inputs, headers, vault check, the message built with GMime and sent over SMTP.
#include "nodes/mail/send.h"

#include <ctime>

#include "json/writer.h"
#include "nodes/mail/imap_node.h"
#include "nodes/mail/mime.h"
#include "platform/files.h"
#include "runtime/runstate.h"
#include "runtime/value.h"

namespace kv::nodes::mail {
namespace {

// Cut at every ","; pieces are kept as they are, empty ones included.
std::vector<std::string> Pieces(const std::string& s) {
  // "a,,b" gives "a", "" and "b", and an empty text gives one empty piece rather than none, which
  // callers must allow for. A comma inside a quoted display name also cuts.
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    auto comma = s.find(',', start);
    out.push_back(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

std::string Trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r\n\v\f");
  // Text of nothing but whitespace ends here, since there is no first or last character to cut
  // between.
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(" \t\r\n\v\f");
  return s.substr(b, e - b + 1);
}

}  // namespace

std::string BodyText(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  // Must come before the is_number test, which is also true for integers: through a double,
  // 9007199254740993 would lose its last digit.
  if (v.is_number_integer()) return v.dump();
  if (v.is_number()) return json::FormatFloat(v.get<double>());
  if (v.is_null()) return "";
  auto text = json::Write(v);
  // When the writer fails, the library's own dump supplies the text instead.
  return text ? *text : v.dump();
}

runtime::Outcome<runtime::Reply> SendNode::Work(const runtime::Context&, std::string_view raw,
                                                nlohmann::json&) {
  std::string from, to, cc, bcc;
  for (auto [ref, out] : {std::pair<const std::optional<runtime::Var>*, std::string*>{&config_.InFrom, &from},
                          {&config_.InTo, &to},
                          {&config_.InCc, &cc},
                          {&config_.InBcc, &bcc}}) {
    auto v = runtime::GetStringValue(raw, *ref);
    if (!v) return std::unexpected(v.error());
    *out = std::move(*v);
  }
  // A reply id that cannot be read counts as empty, so the mail is still sent, only without the
  // reply headers; the other address inputs end the node on such a failure.
  std::string reply_to = runtime::GetStringValue(raw, config_.InReplyTo).value_or("");
  auto subject = runtime::GetStringValue(raw, config_.InSubject);
  if (!subject) return std::unexpected(subject.error());
  auto body = runtime::GetInterfaceValue(raw, config_.InBody);
  if (!body) return std::unexpected(body.error());

  // A copy, because paths from the message are appended after the configured ones and the
  // configuration has to stay the same for the next message.
  std::vector<std::string> paths = config_.OptCustomAttachments;
  if (config_.OptAttachments && !config_.OptAttachments->Name.empty()) {
    auto v = runtime::GetInterfaceValue(raw, config_.OptAttachments);
    // A value that cannot be read and a null both mean no extra attachments; only a value of the
    // wrong type is a fault.
    if (v && !v->is_null()) {
      // A fault in the flow's data, not a send failure: ContinueOnError does not drop it.
      if (!v->is_array()) return runtime::Faulted("mail-send: the attachments value is not a list");
      for (const auto& e : *v) {
        if (!e.is_string()) return runtime::Faulted("mail-send: an attachments entry is not a text");
        paths.push_back(e.get<std::string>());
      }
    }
  }
  if (from.empty()) return runtime::Failed("Core.Mail.Send.ErrNoFromValue", "From field can not be empty");
  if (to.empty()) return runtime::Failed("Core.Mail.Send.ErrNoFromValue", "To field can not be empty");
  auto item = EmailCredentials(config_.OptCredentials, "Core.Mail.Send.ErrCredentials");
  if (!item) return std::unexpected(item.error());

  // Pieces would turn an empty Cc or Bcc into one empty piece, which ParseMailbox refuses, so an
  // empty text becomes an empty list here. To was already checked for being empty.
  auto sent = Send(item->Smtp, from, Pieces(to), cc.empty() ? std::vector<std::string>{} : Pieces(cc),
                   bcc.empty() ? std::vector<std::string>{} : Pieces(bcc), reply_to, *subject,
                   BodyText(*body), paths);
  if (!sent) {
    // The wait happens here only when sending failed; the earlier error returns leave without it.
    runtime::Delay(common().DelayAfter);
    return runtime::Failed("Core.Mail.Send.ErrDialAndSend", sent.error().text);
  }
  return runtime::Reply::PassOn();
}

// Files, addresses and the message are all prepared before SendSmtp is called, so a failure in any
// of them sends nothing. Work reports each of these failures under the same code as a failed
// delivery.
Result<void> SendNode::Send(const session::SmtpServer& smtp, const std::string& from,
                            const std::vector<std::string>& to, const std::vector<std::string>& cc,
                            const std::vector<std::string>& bcc, const std::string& reply_to,
                            const std::string& subject, const std::string& body,
                            const std::vector<std::string>& paths) {
  Outgoing m;
  m.from = from;
  m.to = to;
  m.cc = cc;
  m.reply_to_id = reply_to;
  m.subject = subject;
  m.body = body;
  m.html = config_.OptHtmlBody;
  m.date = std::time(nullptr);
  for (const auto& p : paths) {
    // Spaces around a configured or computed path are dropped, so " /tmp/a.pdf" opens /tmp/a.pdf.
    std::string path = Trim(p);
    auto data = platform::ReadWholeFile(path);
    if (!data) return std::unexpected(data.error());
    auto slash = path.rfind('/');
    // The recipient sees only the last path element: "/tmp/out/report.pdf" is attached as
    // "report.pdf", and its content type is chosen from that name.
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    m.attachments.push_back({name, ContentTypeFor(name), std::move(*data)});
  }
  auto envelope_from = ParseMailbox(from);
  if (!envelope_from) return std::unexpected(envelope_from.error());
  std::vector<std::string> rcpts;
  // Bcc addresses enter here and nowhere else; they are not copied into m, so they receive the
  // mail without being named in it.
  for (const auto* list : {&to, &cc, &bcc}) {
    for (const auto& piece : *list) {
      auto mb = ParseMailbox(piece);
      if (!mb) return std::unexpected(mb.error());
      // An address listed twice, say in To and in Bcc, becomes one recipient. The comparison is
      // exact, so spellings that differ in case stay separate.
      if (std::find(rcpts.begin(), rcpts.end(), mb->address) == rcpts.end()) rcpts.push_back(mb->address);
    }
  }
  auto data = BuildMessage(m);
  if (!data) return std::unexpected(data.error());
  // The envelope takes the bare address from ParseMailbox, while the From header keeps the text as
  // it was given.
  return SendSmtp(smtp, smtp.Port == 465, envelope_from->address, rcpts, *data);
}

}  // namespace kv::nodes::mail
