// The style sheet of a workbook (xl/styles.xml): kept as read, with new fonts and cell formats appended.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "platform/result.h"

namespace kv::lib::xlsx {

struct FontSpec {
  bool bold = false;
  bool italic = false;
  std::string family;          // empty: the workbook's default font family
  std::optional<double> size;  // points; none: the default font size
  std::string underline;       // "", "single" or "double"
};

// Parses the style description text {"font":{"bold":..,"italic":..,"family":..,"size":..,"underline":..}}.
// Text that is not JSON, members of the wrong kind, unknown members, a size outside 1..409 and an
// underline other than "single" or "double" are refused with a text saying why.
Result<FontSpec> ParseStyleText(std::string_view text);

class Styles {
 public:
  // The style sheet of a new workbook: one font (Calibri 11) and one cell format.
  Styles();
  ~Styles();
  // Fails when the part is not XML.
  Result<void> Load(std::string_view xml);
  std::string Serialize() const;

  // The number format code of cell format `xf` ("" for General and for an unknown index).
  std::string FormatCode(std::uint32_t xf) const;
  // A cell format like `xf` but showing date and time ("m/d/yy hh:mm"), made once per base format.
  std::uint32_t DateFormatFor(std::uint32_t xf);
  // Appends a font and a cell format that uses it; returns the cell format's index.
  std::uint32_t AddFontFormat(const FontSpec& font);
  // A cell format like `base` (number format, fill, border, alignment kept) with the font of cell format
  // `font_format`, made once per pair; `font_format` itself for the default format 0.
  std::uint32_t WithFontOf(std::uint32_t base, std::uint32_t font_format);

 private:
  pugi::xml_node Section(std::string_view local);
  void EnsureBasics();
  std::unique_ptr<pugi::xml_document> doc_;
  std::map<std::uint32_t, std::uint32_t> date_formats_;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> font_merges_;
};

}  // namespace kv::lib::xlsx
