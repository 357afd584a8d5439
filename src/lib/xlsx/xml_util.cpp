// Prefix-tolerant element helpers and the text escapes of the file format.
#include "lib/xlsx/xml_util.h"

#include <cstdio>
#include <sstream>

namespace kv::lib::xlsx {

namespace {

// Returns the prefix with its colon, so it can be put straight in front of a local name: "x:row"
// gives "x:", and "row" gives an empty string.
std::string PrefixOf(const pugi::xml_node& n) {
  std::string_view name = n.name();
  auto colon = name.find(':');
  return colon == std::string_view::npos ? std::string() : std::string(name.substr(0, colon + 1));
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

}  // namespace

std::string_view LocalName(const pugi::xml_node& n) {
  std::string_view name = n.name();
  auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Matches on the local name whatever the prefix, and gives the first such element, or a null node
// when there is none.
pugi::xml_node Child(const pugi::xml_node& parent, std::string_view local) {
  for (auto c : parent.children()) {
    if (c.type() == pugi::node_element && LocalName(c) == local) return c;
  }
  return {};
}

// The new element takes the parent's prefix, so it stays in the same namespace as its parent in a
// prefixed part.
pugi::xml_node AppendChild(pugi::xml_node parent, std::string_view local) {
  return parent.append_child((PrefixOf(parent) + std::string(local)).c_str());
}

pugi::xml_node InsertChildBefore(pugi::xml_node parent, std::string_view local,
                                 const pugi::xml_node& before) {
  std::string name = PrefixOf(parent) + std::string(local);
  // A null `before` means there is nothing to stay ahead of, so the element goes last.
  if (!before) return parent.append_child(name.c_str());
  return parent.insert_child_before(name.c_str(), before);
}

// Unlike InsertChildBefore, this has no fallback: `after` must be a child of `parent`, or pugixml
// inserts nothing and returns a null node.
pugi::xml_node InsertChildAfter(pugi::xml_node parent, std::string_view local, const pugi::xml_node& after) {
  return parent.insert_child_after((PrefixOf(parent) + std::string(local)).c_str(), after);
}

bool ParsePart(pugi::xml_document& doc, std::string_view xml) {
  // Without parse_ws_pcdata, pugixml would drop text made only of spaces. load_buffer copies the
  // input, so `xml` need not outlive `doc`.
  auto r = doc.load_buffer(xml.data(), xml.size(),
                           pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_declaration,
                           pugi::encoding_auto);
  return static_cast<bool>(r);
}

std::string SerializePart(const pugi::xml_document& doc) {
  std::ostringstream out;
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
  for (auto c : doc.children()) {
    // ParsePart keeps the declaration as a node; writing it after the one above would make the XML
    // malformed.
    if (c.type() == pugi::node_declaration) continue;
    // Raw format adds no indentation, which would otherwise be read back as text.
    c.print(out, "", pugi::format_raw, pugi::encoding_utf8);
  }
  return out.str();
}

std::string DecodeEscapes(std::string_view text) {
  if (text.find("_x") == std::string_view::npos) return std::string(text);
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    // The length test comes first, so the seven-character pattern is never read past the end.
    if (i + 7 <= text.size() && text[i] == '_' && text[i + 1] == 'x' && IsHex(text[i + 2]) &&
        IsHex(text[i + 3]) && IsHex(text[i + 4]) && IsHex(text[i + 5]) && text[i + 6] == '_') {
      unsigned v = std::stoul(std::string(text.substr(i + 2, 4)), nullptr, 16);
      if (v < 0x80) {
        out += static_cast<char>(v);
      } else if (v < 0x800) {
        // UTF-8 in two bytes: "_x00E9_" gives v = 0xE9, written as C3 A9.
        out += static_cast<char>(0xC0 | (v >> 6));
        out += static_cast<char>(0x80 | (v & 0x3F));
      } else {
        out += static_cast<char>(0xE0 | (v >> 12));
        out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (v & 0x3F));
      }
      // Steps over the whole escape, so its result is not scanned again: "_x005F_x0041_" becomes
      // the text "_x0041_", not "A".
      i += 7;
      continue;
    }
    out += text[i++];
  }
  return out;
}

std::string EncodeEscapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // As a signed char, a UTF-8 byte from 0x80 up would be negative and pass for a control
    // character below.
    unsigned char c = static_cast<unsigned char>(text[i]);
    bool control = c < 0x20 && c != '\t' && c != '\n' && c != '\r';
    // Text that already looks like an escape has its first underscore written as "_x005F_", so
    // DecodeEscapes gives the same text back.
    bool literal = c == '_' && i + 7 <= text.size() && text[i + 1] == 'x' && IsHex(text[i + 2]) &&
                   IsHex(text[i + 3]) && IsHex(text[i + 4]) && IsHex(text[i + 5]) && text[i + 6] == '_';
    if (control || literal) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "_x%04X_", static_cast<unsigned>(c));
      out += buf;
      continue;
    }
    out += static_cast<char>(c);
  }
  return out;
}

}  // namespace kv::lib::xlsx
