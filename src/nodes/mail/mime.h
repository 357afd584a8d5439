// MIME through GMime: the leaf parts of a fetched message, decoded header texts and dates, and the
// building of a mail to send.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace kv::nodes::mail {

// One leaf part of a message, at any depth of multipart nesting (an attached message is a leaf).
struct Leaf {
  bool attachment = false;   // content disposition "attachment"
  std::string filename;      // as GMime decodes it from the part's header; empty when none
  std::string content_type;  // the raw Content-Type header value; "text/plain" when the part has none
  // The part's content with its transfer encoding undone; with `to_utf8` also converted from its
  // charset to UTF-8 (a part without charset, or with one iconv does not know, is left as it is).
  std::function<std::string(bool to_utf8)> content;
};

// Opens the message and hands each leaf to on_leaf in order; on_leaf's failure ends the walk and is
// returned. Fails with GMime's text when the bytes are not a message.
Result<void> WalkLeaves(std::string_view message, const std::function<Result<void>(const Leaf&)>& on_leaf);

// A header text with its RFC 2047 encoded words decoded to UTF-8.
std::string DecodeHeaderText(std::string_view text);
// A Date header value as Unix seconds; nullopt when missing or unreadable.
std::optional<std::int64_t> ParseDate(std::string_view text);

// What mail-send puts into a mail.
struct OutgoingAttachment {
  std::string filename;
  std::string content_type;  // "type/subtype"
  std::string data;
};
struct Outgoing {
  std::string from;                 // the From text as given
  std::vector<std::string> to, cc;  // each piece as given
  std::string reply_to_id;          // References and In-Reply-To when not empty
  std::string subject;
  std::string body;
  bool html = false;
  std::vector<OutgoingAttachment> attachments;
  std::int64_t date = 0;  // Unix seconds of the Date header
};

// A mailbox address parsed from one piece of an address header: the addr-spec and the display name.
struct Mailbox {
  std::string name;
  std::string address;
};
// Exactly one mailbox; fails for an empty piece, a group or more than one address.
Result<Mailbox> ParseMailbox(std::string_view text);

// The mail's bytes (CRLF line ends). Display names outside ASCII become encoded words, addresses never;
// a header value holding CR or LF fails. Bcc is never written.
Result<std::string> BuildMessage(const Outgoing& m);

// The content type for a file name's extension; "application/octet-stream" when none fits.
std::string ContentTypeFor(std::string_view filename);

}  // namespace kv::nodes::mail
