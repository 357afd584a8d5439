// The Message record the reading nodes write, and its reading from one FETCH response.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "nodes/mail/imap_client.h"
#include "runtime/error.h"

namespace kv::nodes::mail {

struct Message {
  std::uint32_t Uid = 0;
  std::int64_t Date = 0;
  std::string From;
  std::vector<std::string> To;
  std::vector<std::string> Cc;
  std::vector<std::string> Bcc;
  std::string Subject;
  std::string Body;
  std::vector<std::string> Attachments;
  std::string MessageId;
};

// The record as JSON under its field names; an empty list is null.
nlohmann::json MessageJson(const Message& m);
// A list of records; null when empty.
nlohmann::json MessagesJson(const std::vector<Message>& ms);

// The Unix seconds of the zero date, for a message without a readable envelope date.
inline constexpr std::int64_t kZeroDate = -62135596800;

// Reads one fetched message (ENVELOPE, UID and BODY[]). Fails with body_code "Server did not return mail
// body" when BODY[] is missing, and with body_code and the reader's text when it is not a message.
// MessageId is filled only when with_message_id.
runtime::Outcome<Message> ReadMessage(const imap::FetchItem& item, bool with_message_id,
                                      const std::string& body_code);

}  // namespace kv::nodes::mail
