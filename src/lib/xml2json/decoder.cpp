// The decoder on expat's push parser.
#include "lib/xml2json/decoder.h"

#include <expat.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

#include "lib/xml2json/sanitize.h"

namespace kv::lib::xml2json {
namespace {

constexpr std::size_t kChunk = 1 << 20;

// Single-byte character sets beyond expat's own: windows-1252 and ISO-8859-15 differ from ISO-8859-1 in a
// few places only.
constexpr int kWindows1252[32] = {0x20AC, -1,     0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, -1,     0x017D, -1,
                                  -1,     0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, -1,     0x017E, 0x0178};
constexpr std::pair<int, int> kLatin9[] = {{0xA4, 0x20AC}, {0xA6, 0x0160}, {0xA8, 0x0161}, {0xB4, 0x017D},
                                           {0xB8, 0x017E}, {0xBC, 0x0152}, {0xBD, 0x0153}, {0xBE, 0x0178}};

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

int XMLCALL OnUnknownEncoding(void*, const XML_Char* name, XML_Encoding* info) {
  std::string_view n(name);
  bool cp1252 = SameName(n, "windows-1252") || SameName(n, "cp1252");
  bool latin9 = SameName(n, "iso-8859-15") || SameName(n, "latin-9") || SameName(n, "latin9");
  if (!cp1252 && !latin9) return XML_STATUS_ERROR;
  for (int b = 0; b < 256; ++b) info->map[b] = b;
  if (cp1252) {
    for (int b = 0; b < 32; ++b) info->map[0x80 + b] = kWindows1252[b];
  } else {
    for (auto [b, cp] : kLatin9) info->map[b] = cp;
  }
  info->data = nullptr;
  info->convert = nullptr;
  info->release = nullptr;
  return XML_STATUS_OK;
}

std::string_view LocalName(const XML_Char* name) {
  std::string_view n(name);
  auto colon = n.rfind(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

constexpr char kTooDeep[] = "nesting too deep";
constexpr char kTextBeforeRoot[] = "text before the root element";

// Whether the first character at or after byte `at` that is not XML white space is there and is not '<',
// read in the input's encoding family (UTF-16 of either order, or one byte a unit); a byte order mark at
// the start is skipped.
bool TextAt(std::string_view in, std::size_t at) {
  auto b = [in](std::size_t i) { return static_cast<unsigned char>(in[i]); };
  bool le = in.starts_with("\xFF\xFE") || (in.size() > 1 && b(0) == '<' && b(1) == 0);
  bool be = in.starts_with("\xFE\xFF") || (in.size() > 1 && b(0) == 0 && b(1) == '<');
  std::size_t width = le || be ? 2 : 1;
  if (at == 0 && (in.starts_with("\xFF\xFE") || in.starts_with("\xFE\xFF"))) at = 2;
  if (at == 0 && in.starts_with("\xEF\xBB\xBF")) at = 3;
  for (; at + width <= in.size(); at += width) {
    unsigned c = width == 1 ? b(at) : le ? b(at) | (b(at + 1) << 8) : (b(at) << 8) | b(at + 1);
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    return c != '<';
  }
  return false;
}

// How one reading ended.
struct ReadEnd {
  std::string reason;    // "" when it read all
  bool refused = false;  // input the reader refuses rather than keeping what it read
};

// The state of one reading: the open elements below the document, and the text piece being collected.
class Reader {
 public:
  Reader(Node& root, const std::set<std::string, std::less<>>& exclude) : root_(root), exclude_(exclude) {}

  ReadEnd Read(std::string_view input) {
    const std::string_view all = input;
    std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> p(XML_ParserCreate(nullptr),
                                                                   &XML_ParserFree);
    if (!p) return {"out of memory", true};
    parser_ = p.get();
    XML_SetUserData(parser_, this);
    XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetElementHandler(parser_, &Reader::OnStart, &Reader::OnEnd);
    XML_SetCharacterDataHandler(parser_, &Reader::OnText);
    XML_SetCdataSectionHandler(parser_, &Reader::OnCdataStart, &Reader::OnCdataEnd);
    XML_SetCommentHandler(parser_, &Reader::OnComment);
    XML_SetProcessingInstructionHandler(parser_, &Reader::OnPI);
    XML_SetEntityDeclHandler(parser_, &Reader::OnEntityDecl);
    XML_SetUnknownEncodingHandler(parser_, &OnUnknownEncoding, nullptr);
    // Sees what the prolog holds besides comments and processing instructions (declaration, white
    // space, doctype), so that the end of the prolog read so far is known; entities are still expanded.
    XML_SetDefaultHandlerExpand(parser_, &Reader::OnDefault);
    do {
      std::size_t n = std::min(input.size(), kChunk);
      bool last = n == input.size();
      if (XML_Parse(parser_, input.data(), static_cast<int>(n), last ? XML_TRUE : XML_FALSE) !=
          XML_STATUS_OK) {
        bool refused = reason_ == kTooDeep;
        if (reason_.empty() && !in_root_ && TextAt(all, prolog_end_)) {
          // The tokenizer reads no character data outside the root element.
          reason_ = kTextBeforeRoot;
          refused = true;
        }
        if (reason_.empty()) reason_ = XML_ErrorString(XML_GetErrorCode(parser_));
        return {reason_ + " at line " + std::to_string(XML_GetCurrentLineNumber(parser_)) + ", column " +
                    std::to_string(XML_GetCurrentColumnNumber(parser_)),
                refused};
      }
      input.remove_prefix(n);
    } while (!input.empty());
    return {};
  }

 private:
  struct Open {
    std::string label;
    Node node;
  };

  static Reader& Of(void* self) { return *static_cast<Reader*>(self); }

  Node& Current() { return open_.empty() ? root_ : open_.back().node; }

  // Ends the reading; expat may still deliver a few events, which are ignored.
  void Abort(std::string reason) {
    stopped_ = true;
    reason_ = std::move(reason);
    XML_StopParser(parser_, XML_FALSE);
  }

  // Before the root element: the prolog has been read up to the end of the current event.
  void Prolog() {
    if (in_root_) return;
    XML_Index at = XML_GetCurrentByteIndex(parser_);
    if (at < 0) return;
    prolog_end_ = static_cast<std::size_t>(at) + static_cast<std::size_t>(XML_GetCurrentByteCount(parser_));
  }

  // A text piece ends: it replaces the current node's text.
  void Flush() {
    if (!have_text_) return;
    Current().Data = TrimText(text_);
    text_.clear();
    have_text_ = false;
  }

  static void XMLCALL OnStart(void* self, const XML_Char* name, const XML_Char** attrs) {
    Reader& r = Of(self);
    if (r.stopped_) return;
    r.in_root_ = true;
    r.Flush();
    if (r.open_.size() >= Decoder::kMaxDepth) return r.Abort(kTooDeep);
    Open e{std::string(LocalName(name)), Node{}};
    Node attributes;
    for (const XML_Char** a = attrs; a[0] != nullptr; a += 2) {
      std::string_view local = LocalName(a[0]);
      if (r.exclude_.contains(local)) continue;
      Node value;
      value.Data = a[1];
      attributes.AddChild(local, std::move(value));
    }
    if (attributes.IsComplex()) e.node.AddChild("$", std::move(attributes));
    r.open_.push_back(std::move(e));
  }

  static void XMLCALL OnEnd(void* self, const XML_Char*) {
    Reader& r = Of(self);
    if (r.stopped_ || r.open_.empty()) return;
    r.Flush();
    Open e = std::move(r.open_.back());
    r.open_.pop_back();
    r.Current().AddChild(e.label, std::move(e.node));
  }

  static void XMLCALL OnText(void* self, const XML_Char* s, int len) {
    Reader& r = Of(self);
    if (r.stopped_) return;
    r.text_.append(s, static_cast<std::size_t>(len));
    r.have_text_ = true;
  }

  static void XMLCALL OnCdataStart(void* self) {
    Reader& r = Of(self);
    if (r.stopped_) return;
    r.Flush();
    r.have_text_ = true;  // an empty section is a text piece too
  }

  static void XMLCALL OnCdataEnd(void* self) {
    Reader& r = Of(self);
    if (!r.stopped_) r.Flush();
  }

  static void XMLCALL OnComment(void* self, const XML_Char*) {
    Reader& r = Of(self);
    if (r.stopped_) return;
    r.Prolog();
    r.Flush();
  }

  static void XMLCALL OnPI(void* self, const XML_Char*, const XML_Char*) {
    Reader& r = Of(self);
    if (r.stopped_) return;
    r.Prolog();
    r.Flush();
  }

  static void XMLCALL OnDefault(void* self, const XML_Char*, int) { Of(self).Prolog(); }

  static void XMLCALL OnEntityDecl(void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                   const XML_Char*, const XML_Char*, const XML_Char*) {
    Reader& r = Of(self);
    if (!r.stopped_) r.Abort("entity declarations are refused");
  }

  Node& root_;
  const std::set<std::string, std::less<>>& exclude_;
  XML_Parser parser_ = nullptr;
  std::vector<Open> open_;
  std::string text_;
  bool have_text_ = false;
  bool stopped_ = false;
  bool in_root_ = false;        // the root element has begun
  std::size_t prolog_end_ = 0;  // bytes of the prolog read before the root element
  std::string reason_;
};

// A text without markup reads as the document's own text (expat reads only elements at the top).
bool WithoutMarkup(std::string_view input) {
  if (input.starts_with("\xEF\xBB\xBF")) input.remove_prefix(3);
  if (input.starts_with("\xFF\xFE") || input.starts_with("\xFE\xFF")) return false;
  return input.find('<') == std::string_view::npos && input.find('\0') == std::string_view::npos;
}

}  // namespace

Decoder::Decoder(std::string_view input, std::span<Plugin* const> plugins) : input_(input) {
  for (Plugin* p : plugins) {
    if (p != nullptr) p->AddToDecoder(*this);
  }
}

void Decoder::ExcludeAttributes(std::span<const std::string> names) {
  for (const auto& n : names) exclude_attrs_.insert(n);
}

Result<> Decoder::Decode(Node& root) {
  if (WithoutMarkup(input_) && !TrimText(input_).empty()) {
    std::string wrapped = "<t>";
    wrapped += input_;
    wrapped += "</t>";
    Node doc;
    Reader r(doc, exclude_attrs_);
    stop_reason_ = r.Read(wrapped).reason;
    if (const Node* t = doc.GetChild("t")) root.Data = t->Data;
  } else {
    Reader r(root, exclude_attrs_);
    ReadEnd end = r.Read(input_);
    stop_reason_ = std::move(end.reason);
    if (end.refused) return Fail(stop_reason_);
  }
  for (const NodeFormatter& f : formatters_) f.Format(root);
  return {};
}

Result<> Decoder::DecodeWithCustomPrefixes(Node& root, std::string content_prefix,
                                           std::string attribute_prefix) {
  content_prefix_ = std::move(content_prefix);
  attribute_prefix_ = std::move(attribute_prefix);
  return Decode(root);
}

void NodeFormatter::Format(Node& root) const {
  if (!plugin) return;
  if (Node* n = root.GetChild(path)) plugin->AddTo(*n);
}

}  // namespace kv::lib::xml2json
