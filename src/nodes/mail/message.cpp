// Envelope fields, leaf parts and the Message record.
#include "nodes/mail/message.h"

#include "nodes/mail/mime.h"

namespace kv::nodes::mail {
namespace {

using imap::Value;

// Null stands for both "not a list" and "too short", so callers need one test before they use the
// field. The pointer goes into env and must not outlive it.
const Value* Field(const Value& env, std::size_t i) {
  if (env.kind != Value::Kind::kList || env.items.size() <= i) return nullptr;
  return &env.items[i];
}

// "mailbox@host" of each address; group markers (no host) are not addresses and are left out.
std::vector<std::string> Addresses(const Value* list) {
  std::vector<std::string> out;
  if (!list || list->kind != Value::Kind::kList) return out;
  for (const auto& a : list->items) {
    // Mailbox and host are read at indexes 2 and 3, so a shorter list is skipped rather than read
    // past its end.
    if (a.kind != Value::Kind::kList || a.items.size() < 4) continue;
    if (a.items[3].kind == Value::Kind::kNil) continue;
    out.push_back(std::string(a.items[2].Str()) + "@" + std::string(a.items[3].Str()));
  }
  return out;
}

nlohmann::json ListOrNull(const std::vector<std::string>& v) {
  if (v.empty()) return nullptr;
  return v;
}

}  // namespace

nlohmann::json MessageJson(const Message& m) {
  return {{"Uid", m.Uid},
          {"Date", m.Date},
          {"From", m.From},
          {"To", ListOrNull(m.To)},
          {"Cc", ListOrNull(m.Cc)},
          {"Bcc", ListOrNull(m.Bcc)},
          {"Subject", m.Subject},
          {"Body", m.Body},
          {"Attachments", ListOrNull(m.Attachments)},
          {"MessageId", m.MessageId}};
}

nlohmann::json MessagesJson(const std::vector<Message>& ms) {
  if (ms.empty()) return nullptr;
  auto out = nlohmann::json::array();
  for (const auto& m : ms) out.push_back(MessageJson(m));
  return out;
}

runtime::Outcome<Message> ReadMessage(const imap::FetchItem& item, bool with_message_id,
                                      const std::string& body_code) {
  Message m;
  m.Uid = item.uid.value_or(0);
  // Set before the envelope is looked at, so a message without one, or with a date that ParseDate
  // rejects, still has a defined date.
  m.Date = kZeroDate;
  if (item.envelope) {
    const Value& env = *item.envelope;
    if (const auto* d = Field(env, 0)) m.Date = ParseDate(d->Str()).value_or(kZeroDate);
    if (const auto* s = Field(env, 1)) m.Subject = DecodeHeaderText(s->Str());
    auto from = Addresses(Field(env, 2));
    // From holds a single address, so further senders in the envelope are dropped.
    if (!from.empty()) m.From = from.front();
    m.To = Addresses(Field(env, 5));
    m.Cc = Addresses(Field(env, 6));
    m.Bcc = Addresses(Field(env, 7));
    if (with_message_id) {
      if (const auto* id = Field(env, 9)) m.MessageId = std::string(id->Str());
    }
  }
  // A missing envelope just leaves the defaults above, but a missing body ends the read.
  if (!item.body) return runtime::Failed(body_code, "Server did not return mail body");
  std::string plain, html;
  auto walked = WalkLeaves(*item.body, [&](const Leaf& leaf) -> Result<void> {
    if (leaf.attachment) {
      // Only the name is taken; content is not called, so the attachment's bytes are not decoded.
      // An unnamed attachment adds an empty string.
      m.Attachments.push_back(leaf.filename);
      return {};
    }
    if (leaf.content_type.contains("text/plain")) plain = leaf.content(true);
    if (leaf.content_type.contains("text/html")) html = leaf.content(true);
    return {};
  });
  if (!walked) return runtime::Failed(body_code, walked.error().text);
  // Plain text wins when both forms are present; HTML is used only when no text/plain leaf gave
  // any text.
  m.Body = plain.empty() ? html : plain;
  return m;
}

}  // namespace kv::nodes::mail
