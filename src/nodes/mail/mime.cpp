// GMime 3 behind the small interface the mail nodes use.
#include "nodes/mail/mime.h"

#include <gmime/gmime.h>

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "platform/dynlib.h"
#include "platform/system_files.h"
namespace kv::nodes::mail {
namespace {

// GMime and the GLib it brings are opened when a mail node first builds or reads a message; they would
// otherwise be loaded and initialised at every start of the robot, for flows that send no mail.
constexpr char kLib[] = "libgmime-3.0.so.0";
// The cast and type-check macros used below, such as GMIME_PART and GMIME_IS_PART, expand to
// g_type_check_instance_* and the *_get_type functions, so those need entries here although no
// code below names them.
KV_LIBRARY_FUNCTION(kLib, g_ascii_strcasecmp);
KV_LIBRARY_FUNCTION(kLib, g_date_time_new_from_unix_local);
KV_LIBRARY_FUNCTION(kLib, g_date_time_to_unix);
KV_LIBRARY_FUNCTION(kLib, g_date_time_unref);
KV_LIBRARY_FUNCTION(kLib, g_free);
KV_LIBRARY_FUNCTION(kLib, g_mime_data_wrapper_new_with_stream);
KV_LIBRARY_FUNCTION(kLib, g_mime_data_wrapper_write_to_stream);
KV_LIBRARY_FUNCTION(kLib, g_mime_filter_charset_new);
KV_LIBRARY_FUNCTION(kLib, g_mime_format_options_clone);
KV_LIBRARY_FUNCTION(kLib, g_mime_format_options_free);
KV_LIBRARY_FUNCTION(kLib, g_mime_format_options_set_newline_format);
KV_LIBRARY_FUNCTION(kLib, g_mime_header_list_get_header);
KV_LIBRARY_FUNCTION(kLib, g_mime_header_set_raw_value);
KV_LIBRARY_FUNCTION(kLib, g_mime_init);
KV_LIBRARY_FUNCTION(kLib, g_mime_message_get_cc);
KV_LIBRARY_FUNCTION(kLib, g_mime_message_get_from);
KV_LIBRARY_FUNCTION(kLib, g_mime_message_get_mime_part);
KV_LIBRARY_FUNCTION(kLib, g_mime_message_get_to);
KV_LIBRARY_FUNCTION(kLib, g_mime_message_new);
KV_LIBRARY_FUNCTION(kLib, g_mime_message_part_get_message);
KV_LIBRARY_FUNCTION(kLib, g_mime_message_part_get_type);
KV_LIBRARY_FUNCTION(kLib, g_mime_message_set_date);
KV_LIBRARY_FUNCTION(kLib, g_mime_message_set_mime_part);
KV_LIBRARY_FUNCTION(kLib, g_mime_message_set_subject);
KV_LIBRARY_FUNCTION(kLib, g_mime_multipart_add);
KV_LIBRARY_FUNCTION(kLib, g_mime_multipart_get_count);
KV_LIBRARY_FUNCTION(kLib, g_mime_multipart_get_part);
KV_LIBRARY_FUNCTION(kLib, g_mime_multipart_get_type);
KV_LIBRARY_FUNCTION(kLib, g_mime_multipart_new_with_subtype);
KV_LIBRARY_FUNCTION(kLib, g_mime_object_get_content_disposition_parameter);
KV_LIBRARY_FUNCTION(kLib, g_mime_object_get_content_type_parameter);
KV_LIBRARY_FUNCTION(kLib, g_mime_object_get_disposition);
KV_LIBRARY_FUNCTION(kLib, g_mime_object_get_header);
KV_LIBRARY_FUNCTION(kLib, g_mime_object_get_header_list);
KV_LIBRARY_FUNCTION(kLib, g_mime_object_get_type);
KV_LIBRARY_FUNCTION(kLib, g_mime_object_set_disposition);
KV_LIBRARY_FUNCTION(kLib, g_mime_object_set_header);
KV_LIBRARY_FUNCTION(kLib, g_mime_object_write_to_stream);
KV_LIBRARY_FUNCTION(kLib, g_mime_parser_construct_message);
KV_LIBRARY_FUNCTION(kLib, g_mime_parser_new_with_stream);
KV_LIBRARY_FUNCTION(kLib, g_mime_part_get_content);
KV_LIBRARY_FUNCTION(kLib, g_mime_part_get_filename);
KV_LIBRARY_FUNCTION(kLib, g_mime_part_get_type);
KV_LIBRARY_FUNCTION(kLib, g_mime_part_new_with_type);
KV_LIBRARY_FUNCTION(kLib, g_mime_part_set_content);
KV_LIBRARY_FUNCTION(kLib, g_mime_part_set_content_encoding);
KV_LIBRARY_FUNCTION(kLib, g_mime_part_set_filename);
KV_LIBRARY_FUNCTION(kLib, g_mime_stream_filter_add);
KV_LIBRARY_FUNCTION(kLib, g_mime_stream_filter_get_type);
KV_LIBRARY_FUNCTION(kLib, g_mime_stream_filter_new);
KV_LIBRARY_FUNCTION(kLib, g_mime_stream_flush);
KV_LIBRARY_FUNCTION(kLib, g_mime_stream_mem_get_byte_array);
KV_LIBRARY_FUNCTION(kLib, g_mime_stream_mem_get_type);
KV_LIBRARY_FUNCTION(kLib, g_mime_stream_mem_new);
KV_LIBRARY_FUNCTION(kLib, g_mime_stream_mem_new_with_buffer);
KV_LIBRARY_FUNCTION(kLib, g_mime_text_part_new_with_subtype);
KV_LIBRARY_FUNCTION(kLib, g_mime_text_part_set_charset);
KV_LIBRARY_FUNCTION(kLib, g_mime_utils_header_decode_date);
KV_LIBRARY_FUNCTION(kLib, g_mime_utils_header_decode_text);
KV_LIBRARY_FUNCTION(kLib, g_object_unref);
KV_LIBRARY_FUNCTION(kLib, g_type_check_instance_cast);
KV_LIBRARY_FUNCTION(kLib, g_type_check_instance_is_a);
KV_LIBRARY_FUNCTION(kLib, internet_address_get_name);
KV_LIBRARY_FUNCTION(kLib, internet_address_list_add);
KV_LIBRARY_FUNCTION(kLib, internet_address_list_get_address);
KV_LIBRARY_FUNCTION(kLib, internet_address_list_length);
KV_LIBRARY_FUNCTION(kLib, internet_address_list_parse);
KV_LIBRARY_FUNCTION(kLib, internet_address_mailbox_get_addr);
KV_LIBRARY_FUNCTION(kLib, internet_address_mailbox_get_type);
KV_LIBRARY_FUNCTION(kLib, internet_address_mailbox_new);

// Each public function that calls GMime runs this first. call_once lets several threads make the
// first call together: one initialises and the others wait for it.
void InitGMime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

// Drops one reference. Taking void* lets the same deleter serve every GObject type, whatever T is
// in GPtr.
struct GUnref {
  void operator()(void* p) const {
    if (p) g_object_unref(p);
  }
};
// Holds a reference that this code owns, such as the result of a *_new call. Pointers borrowed
// from a parent (a multipart's child, a message's address list) must stay raw, or the parent's
// reference would be released twice. GDateTime and GMimeFormatOptions are not GObjects and have
// their own release calls.
template <class T>
using GPtr = std::unique_ptr<T, GUnref>;

// Copies a string that GLib allocated and frees the original, so the caller must pass ownership.
// Null becomes an empty string.
std::string Owned(char* s) {
  if (!s) return {};
  std::string out(s);
  g_free(s);
  return out;
}

// Bytes written by `write` into a memory stream, optionally through a charset filter.
template <class Write>
std::string Collect(Write write, const char* from_charset) {
  GPtr<GMimeStream> mem(g_mime_stream_mem_new());
  GMimeStream* target = mem.get();
  GPtr<GMimeStream> filtered;
  if (from_charset) {
    // A charset the converter does not know gives null; the bytes then go straight to memory
    // unconverted instead of failing the read.
    if (GMimeFilter* f = g_mime_filter_charset_new(from_charset, "UTF-8")) {
      filtered.reset(g_mime_stream_filter_new(mem.get()));
      g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered.get()), f);
      // The filter stream took its own reference when the filter was added, so this one is given
      // back.
      g_object_unref(f);
      target = filtered.get();
    }
  }
  write(target);
  // The filter can hold back converted bytes until it is flushed. Reading the memory stream before
  // this could lose the end of the text.
  g_mime_stream_flush(target);
  // The result is read from the memory stream even when the writing went through the filter, since
  // that is where the filter stream delivers. The array belongs to the stream, so it is copied
  // before mem goes.
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.get()));
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

// Visits the tree depth first, so leaves arrive in the order they stand in the message. An
// attached message is one leaf: its own parts are not visited. The first failure from on_leaf
// stops the walk and is passed up unchanged.
Result<void> Walk(GMimeObject* obj, const std::function<Result<void>(const Leaf&)>& on_leaf) {
  if (GMIME_IS_MULTIPART(obj)) {
    auto* mp = GMIME_MULTIPART(obj);
    int n = g_mime_multipart_get_count(mp);
    for (int i = 0; i < n; ++i) {
      if (auto r = Walk(g_mime_multipart_get_part(mp, i), on_leaf); !r) return r;
    }
    return {};
  }
  Leaf leaf;
  const char* disp = g_mime_object_get_disposition(obj);
  // The disposition is compared without case, and a part that has none counts as body content
  // rather than as an attachment.
  leaf.attachment = disp && g_ascii_strcasecmp(disp, "attachment") == 0;
  // Only a GMimePart has a filename getter; for other leaves, such as an attached message, the
  // name is read from the disposition parameter.
  const char* name = GMIME_IS_PART(obj) ? g_mime_part_get_filename(GMIME_PART(obj))
                                        : g_mime_object_get_content_disposition_parameter(obj, "filename");
  if (name) leaf.filename = name;
  // A part without Content-Type is text/plain (RFC 2045 5.2); its text is not dropped.
  const char* ct = g_mime_object_get_header(obj, "Content-Type");
  leaf.content_type = ct ? ct : "text/plain";
  // Decoding is put off until the callback asks for it, so skipped leaves cost nothing. The lambda
  // borrows obj, which dies with the message at the end of WalkLeaves, so a Leaf's content must
  // not be called after the walk.
  leaf.content = [obj](bool to_utf8) -> std::string {
    const char* charset = to_utf8 ? g_mime_object_get_content_type_parameter(obj, "charset") : nullptr;
    // Text in these two charsets is already valid UTF-8, so no filter is needed. A part that names
    // no charset also passes through as it is.
    if (charset &&
        (g_ascii_strcasecmp(charset, "utf-8") == 0 || g_ascii_strcasecmp(charset, "us-ascii") == 0))
      charset = nullptr;
    if (GMIME_IS_PART(obj)) {
      GMimeDataWrapper* w = g_mime_part_get_content(GMIME_PART(obj));
      if (!w) return {};
      // Writing the wrapper undoes the transfer encoding (base64 or quoted-printable), so Collect
      // sees the decoded bytes and only the charset is left to convert.
      return Collect([w](GMimeStream* s) { g_mime_data_wrapper_write_to_stream(w, s); }, charset);
    }
    if (GMIME_IS_MESSAGE_PART(obj)) {
      GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(obj));
      if (!inner) return {};
      // An attached message is written out whole, headers included. No charset is applied, because
      // its inner parts may each declare their own.
      return Collect(
          [inner](GMimeStream* s) { g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, s); },
          nullptr);
    }
    return {};
  };
  return on_leaf(leaf);
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// A CR or LF inside a value would end the header early and turn the rest into another header or
// the body. The text in what opens the error message.
Result<void> NoLineBreak(std::string_view what, std::string_view value) {
  if (HasLineBreak(value)) return Fail(std::string(what) + " holds a line break");
  return {};
}

bool IsAscii(std::string_view s) {
  // The bytes are read as unsigned; with a signed char, values from 0x80 up would be negative and
  // pass the test.
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// RFC 2047 encoded words in UTF-8 with the Q encoding, each at most 75 characters, never splitting a
// character.
std::string EncodeWords(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out, word;
  auto flush = [&] {
    if (word.empty()) return;
    if (!out.empty()) out += ' ';
    out += "=?UTF-8?q?" + word + "?=";
    word.clear();
  };
  for (std::size_t i = 0; i < s.size();) {
    // Takes in the continuation bytes (10xxxxxx) after the lead byte, so a whole character is
    // encoded as one piece. "é" is C3 A9, so len is 2 and the piece is "=C3=A9".
    std::size_t len = 1;
    while (i + len < s.size() && (static_cast<unsigned char>(s[i + len]) & 0xc0) == 0x80) ++len;
    std::string piece;
    for (std::size_t k = i; k < i + len; ++k) {
      auto c = static_cast<unsigned char>(s[k]);
      // Only these bytes stand for themselves. An underscore is escaped as "=5F", since a bare one
      // means a space, and "=" and "?" are escaped because they are part of the syntax.
      if (std::isalnum(c) || c == '!' || c == '*' || c == '+' || c == '-' || c == '/') {
        piece += static_cast<char>(c);
      } else if (c == ' ') {
        piece += '_';
      } else {
        piece += '=';
        piece += kHex[c >> 4];
        piece += kHex[c & 15];
      }
    }
    // "=?UTF-8?q?" and "?=" take 12 of the 75 characters, leaving 63. Ten "é" make 60; an eleventh
    // would make 66, so the word is closed and that character starts the next. The space put
    // between words is dropped by decoders, so the text joins up again.
    if (word.size() + piece.size() > 75 - 12) flush();
    word += piece;
    i += len;
  }
  flush();
  return out;
}

// A display name as a header writes it: encoded words outside ASCII, a quoted string where needed.
std::string DisplayName(std::string_view name) {
  // Tested before the quoting, because an encoded word is not recognised inside a quoted string.
  if (!IsAscii(name)) return EncodeWords(name);
  if (name.find_first_of("()<>[]:;@\\,.\"") == std::string_view::npos) return std::string(name);
  std::string out = "\"";
  for (char c : name) {
    // A quote or backslash in the name is escaped so that it does not end the quoted string early:
    // Doe "JD" becomes "Doe \"JD\"".
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string MailboxText(const Mailbox& m) {
  if (m.name.empty()) return m.address;
  return DisplayName(m.name) + " <" + m.address + ">";
}

// Replaces how GMime would write a header (it picks its own charset and encoding).
void SetRawHeader(GMimeObject* obj, const char* name, const std::string& value) {
  // The header must already exist; when it is absent nothing is written. So the ordinary GMime
  // setters have to run first, and this must come after them or they would overwrite the raw
  // value.
  GMimeHeader* h = g_mime_header_list_get_header(g_mime_object_get_header_list(obj), name);
  // The raw value is what follows the colon, so it carries its own leading space and closing
  // newline.
  if (h) g_mime_header_set_raw_value(h, (" " + value + "\n").c_str());
}

// Gives the caller a new reference to release. An unnamed mailbox passes null rather than an empty
// name.
InternetAddress* NewMailbox(const Mailbox& m) {
  return internet_address_mailbox_new(m.name.empty() ? nullptr : m.name.c_str(), m.address.c_str());
}

}  // namespace

Result<void> WalkLeaves(std::string_view message, const std::function<Result<void>(const Leaf&)>& on_leaf) {
  InitGMime();
  GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(message.data(), message.size()));
  GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  GPtr<GMimeMessage> msg(g_mime_parser_construct_message(parser.get(), nullptr));
  // No message at all is an error, while a message without a body part below is a success with no
  // leaves.
  if (!msg) return Fail("mail: the message could not be read");
  GMimeObject* root = g_mime_message_get_mime_part(msg.get());
  if (!root) return {};
  return Walk(root, on_leaf);
}

std::string DecodeHeaderText(std::string_view text) {
  InitGMime();
  // A string_view need not end in a NUL, which the C function relies on, so the text is copied
  // first.
  std::string s(text);
  return Owned(g_mime_utils_header_decode_text(nullptr, s.c_str()));
}

std::optional<std::int64_t> ParseDate(std::string_view text) {
  InitGMime();
  if (text.empty()) return std::nullopt;
  std::string s(text);
  GDateTime* dt = g_mime_utils_header_decode_date(s.c_str());
  if (!dt) return std::nullopt;
  // The result is in UTC seconds, with the text's zone offset already applied: "Thu, 1 Jan 1970
  // 01:00:00 +0100" gives 0.
  std::int64_t t = g_date_time_to_unix(dt);
  g_date_time_unref(dt);
  return t;
}

Result<Mailbox> ParseMailbox(std::string_view text) {
  InitGMime();
  std::string s(text);
  // The parsed name and address end up in a raw header, so line breaks are refused before parsing.
  if (HasLineBreak(s)) return Fail("mail: address \"" + s + "\" holds a line break");
  GPtr<InternetAddressList> list(internet_address_list_parse(nullptr, s.c_str()));
  if (!list || internet_address_list_length(list.get()) != 1)
    return Fail("mail: no address in \"" + s + "\"");
  InternetAddress* a = internet_address_list_get_address(list.get(), 0);
  if (!INTERNET_ADDRESS_IS_MAILBOX(a)) return Fail("mail: \"" + s + "\" is not a single address");
  const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a));
  // The parser accepts a bare word as a mailbox; a local name such as "root" is refused here.
  if (!addr || !*addr || !std::string_view(addr).contains('@'))
    return Fail("mail: no address in \"" + s + "\"");
  Mailbox m;
  // addr and the name belong to the list, so both are copied before it is released on return.
  m.address = addr;
  if (const char* n = internet_address_get_name(a)) m.name = n;
  return m;
}

Result<std::string> BuildMessage(const Outgoing& m) {
  InitGMime();
  // Both values go into headers and are checked before anything is built. The addresses are
  // checked in ParseMailbox and the attachment names further down.
  for (auto [what, value] : {std::pair<std::string_view, std::string_view>{"Subject", m.subject},
                             {"In-Reply-To", m.reply_to_id}}) {
    if (auto r = NoLineBreak(std::string("mail: header ") + std::string(what), value); !r)
      return std::unexpected(r.error());
  }
  GPtr<GMimeMessage> msg(g_mime_message_new(FALSE));
  GMimeObject* obj = GMIME_OBJECT(msg.get());
  if (!m.reply_to_id.empty()) {
    // The same id goes into both headers, so the reply points at one message and carries no longer
    // thread history.
    g_mime_object_set_header(obj, "References", m.reply_to_id.c_str(), nullptr);
    g_mime_object_set_header(obj, "In-Reply-To", m.reply_to_id.c_str(), nullptr);
  }
  std::map<std::string, std::string> raw;  // header name -> the value as written
  auto add = [&](InternetAddressList* list, const char* header, std::string_view piece) -> Result<void> {
    auto mb = ParseMailbox(piece);
    if (!mb) return std::unexpected(mb.error());
    InternetAddress* a = NewMailbox(*mb);
    internet_address_list_add(list, a);
    // The list holds its own reference, so the one from NewMailbox is released.
    g_object_unref(a);
    auto& v = raw[header];
    v += (v.empty() ? "" : ", ") + MailboxText(*mb);
    return {};
  };
  if (auto r = add(g_mime_message_get_from(msg.get()), "From", m.from); !r) return std::unexpected(r.error());
  for (const auto& p : m.to)
    if (auto r = add(g_mime_message_get_to(msg.get()), "To", p); !r) return std::unexpected(r.error());
  for (const auto& p : m.cc)
    if (auto r = add(g_mime_message_get_cc(msg.get()), "Cc", p); !r) return std::unexpected(r.error());
  // This creates the header; the text it writes is replaced by the raw value in the final loop.
  g_mime_message_set_subject(msg.get(), m.subject.c_str(), "utf-8");
  raw["Subject"] = IsAscii(m.subject) ? m.subject : EncodeWords(m.subject);
  // The local zone sets only the offset shown in the Date header; the instant stays m.date.
  GDateTime* date = g_date_time_new_from_unix_local(m.date);
  g_mime_message_set_date(msg.get(), date);
  g_date_time_unref(date);

  // The body's own UTF-8 bytes as the content (GMime's set_text would pick a narrower charset).
  GPtr<GMimeTextPart> text(g_mime_text_part_new_with_subtype(m.html ? "html" : "plain"));
  {
    GPtr<GMimeStream> s(g_mime_stream_mem_new_with_buffer(m.body.data(), m.body.size()));
    GPtr<GMimeDataWrapper> w(g_mime_data_wrapper_new_with_stream(s.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    // The part keeps its own reference to the wrapper, and the wrapper to the stream, so both can
    // leave this scope before the message is written.
    g_mime_part_set_content(GMIME_PART(text.get()), w.get());
  }
  g_mime_text_part_set_charset(text.get(), "utf-8");
  // Keeps the written body ASCII with short lines whatever UTF-8 it holds, and mostly readable in
  // raw form.
  g_mime_part_set_content_encoding(GMIME_PART(text.get()), GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);

  // Without attachments the text part is the whole body; a multipart/mixed container is made only
  // when there is something to put beside it, with the text first.
  if (m.attachments.empty()) {
    g_mime_message_set_mime_part(msg.get(), GMIME_OBJECT(text.get()));
  } else {
    GPtr<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
    g_mime_multipart_add(mixed.get(), GMIME_OBJECT(text.get()));
    for (const auto& a : m.attachments) {
      if (auto r = NoLineBreak("mail: attachment name \"" + a.filename + "\"", a.filename); !r)
        return std::unexpected(r.error());
      // "image/png" splits into "image" and "png". Without a slash the whole text is the type and
      // the subtype falls back to octet-stream.
      auto slash = a.content_type.find('/');
      std::string type = a.content_type.substr(0, slash);
      std::string sub = slash == std::string::npos ? "octet-stream" : a.content_type.substr(slash + 1);
      GPtr<GMimePart> part(g_mime_part_new_with_type(type.c_str(), sub.c_str()));
      g_mime_object_set_disposition(GMIME_OBJECT(part.get()), GMIME_DISPOSITION_ATTACHMENT);
      g_mime_part_set_filename(part.get(), a.filename.c_str());
      GPtr<GMimeStream> s(g_mime_stream_mem_new_with_buffer(a.data.data(), a.data.size()));
      GPtr<GMimeDataWrapper> w(g_mime_data_wrapper_new_with_stream(s.get(), GMIME_CONTENT_ENCODING_DEFAULT));
      g_mime_part_set_content(part.get(), w.get());
      // Attachments may hold any bytes, so they are written as base64 text.
      g_mime_part_set_content_encoding(part.get(), GMIME_CONTENT_ENCODING_BASE64);
      g_mime_multipart_add(mixed.get(), GMIME_OBJECT(part.get()));
    }
    g_mime_message_set_mime_part(msg.get(), GMIME_OBJECT(mixed.get()));
  }
  if (!g_mime_object_get_header(obj, "MIME-Version"))
    g_mime_object_set_header(obj, "MIME-Version", "1.0", nullptr);
  // Runs after every setter, so nothing regenerates these headers afterwards. Each name in raw was
  // given to GMime above, so SetRawHeader finds it.
  for (const auto& [name, value] : raw) SetRawHeader(obj, name.c_str(), value);

  GMimeFormatOptions* opts = g_mime_format_options_clone(nullptr);
  // Mail is sent with CRLF line ends. The options are a private copy, so the GMime defaults stay
  // as they were.
  g_mime_format_options_set_newline_format(opts, GMIME_NEWLINE_FORMAT_DOS);
  std::string out = Collect([&](GMimeStream* s) { g_mime_object_write_to_stream(obj, opts, s); }, nullptr);
  g_mime_format_options_free(opts);
  return out;
}

// Goes by the last extension of the last path component, without case: "out/Photo.JPG" gives
// image/jpeg, while "v1.2/readme" has no dot after the slash and gives the octet-stream default.
std::string ContentTypeFor(std::string_view filename) {
  auto slash = filename.rfind('/');
  auto base = slash == std::string_view::npos ? filename : filename.substr(slash + 1);
  auto dot = base.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(base.substr(dot + 1));
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const std::pair<const char*, const char*> kBuiltin[] = {
      {"avif", "image/avif"},     {"css", "text/css"},          {"gif", "image/gif"},
      {"htm", "text/html"},       {"html", "text/html"},        {"jpeg", "image/jpeg"},
      {"jpg", "image/jpeg"},      {"js", "text/javascript"},    {"json", "application/json"},
      {"mjs", "text/javascript"}, {"pdf", "application/pdf"},   {"png", "image/png"},
      {"svg", "image/svg+xml"},   {"wasm", "application/wasm"}, {"webp", "image/webp"},
      {"xml", "text/xml"},        {"txt", "text/plain"},        {"csv", "text/csv"},
      {"zip", "application/zip"},
  };
  // The built-in list is searched first, so these types are the same on every machine whatever the
  // system's table says.
  for (const auto& [e, t] : kBuiltin)
    if (ext == e) return t;
  // The system's table: "type/subtype ext ext ..." lines.
  std::ifstream in(platform::MimeTypesFile());
  std::string line;
  // If the table cannot be opened the loop does not run and the default below is returned.
  // Otherwise the first line listing the extension wins.
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string type, e;
    words >> type;
    // The words after the type are its extensions; a line with a type alone matches nothing.
    while (words >> e)
      if (e == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace kv::nodes::mail
