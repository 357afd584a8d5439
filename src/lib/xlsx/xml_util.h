// Helpers for package parts whose elements may carry a namespace prefix ("x:row"): elements are matched by
// their local name, and new elements take the prefix of their parent.
#pragma once

#include <pugixml.hpp>
#include <string>
#include <string_view>

namespace kv::lib::xlsx {

std::string_view LocalName(const pugi::xml_node& n);
// The first child element with the local name; an empty node when there is none.
pugi::xml_node Child(const pugi::xml_node& parent, std::string_view local);
// A new last child element named like its parent's prefix + local.
pugi::xml_node AppendChild(pugi::xml_node parent, std::string_view local);
// A new child element placed before `before` (or last when `before` is empty).
pugi::xml_node InsertChildBefore(pugi::xml_node parent, std::string_view local, const pugi::xml_node& before);
// A new child element placed right after `after`.
pugi::xml_node InsertChildAfter(pugi::xml_node parent, std::string_view local, const pugi::xml_node& after);

// Parses a part, keeping blank text (a cell text of one blank is a text). Fails with "<part>: <reason>".
bool ParsePart(pugi::xml_document& doc, std::string_view xml);
// The part as UTF-8 text with an XML declaration, without added indentation.
std::string SerializePart(const pugi::xml_document& doc);

// "_x000D_" escapes of the file format decoded; other text unchanged.
std::string DecodeEscapes(std::string_view text);
// Characters that XML 1.0 cannot carry written as "_xHHHH_" (and a literal "_x" sequence protected).
std::string EncodeEscapes(std::string_view text);

}  // namespace kv::lib::xlsx
