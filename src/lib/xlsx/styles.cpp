// Style sheet reading and the two kinds of formats the workbook adds: date cells and font styles.
#include "lib/xlsx/styles.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "lib/xlsx/number_format.h"
#include "lib/xlsx/xml_util.h"

namespace kv::lib::xlsx {

namespace {

// Holds the style sheet as an XML tree and changes it by appending, so the format numbers that
// cells already carry stay valid. A cell's number picks an xf in cellXfs by position, and that xf
// points by position to a font, fill and border. ParseStyleText turns a JSON description into a
// FontSpec, which AddFontFormat writes as a new font and format; WithFontOf and DateFormatFor
// derive formats from existing ones and remember them in maps. Section creates missing lists in
// their proper place, and Recount must follow each addition to a list.
constexpr std::string_view kDefaultStyles =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
    R"(<fonts count="1"><font><sz val="11"/><color theme="1"/><name val="Calibri"/><family val="2"/>)"
    R"(<scheme val="minor"/></font></fonts>)"
    R"(<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills>)"
    R"(<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>)"
    R"(<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>)"
    R"(<cellXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/></cellXfs>)"
    R"(<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>)"
    R"(</styleSheet>)";

// Children of the style sheet in the order the format requires.
constexpr std::string_view kOrder[] = {"numFmts",      "fonts",   "fills",      "borders",
                                       "cellStyleXfs", "cellXfs", "cellStyles", "dxfs",
                                       "tableStyles",  "colors",  "extLst"};

// The position in the returned list is the index that attributes such as fontId and the style
// numbers of cells refer to, so text and comment nodes must not be counted.
std::vector<pugi::xml_node> Elements(const pugi::xml_node& parent, std::string_view local) {
  std::vector<pugi::xml_node> out;
  for (auto c : parent.children()) {
    if (c.type() == pugi::node_element && LocalName(c) == local) out.push_back(c);
  }
  return out;
}

// Counts the elements afresh rather than adding one, so a wrong or missing count in a sheet that
// was read is corrected as well.
void Recount(pugi::xml_node section, std::string_view item) {
  auto n = Elements(section, item).size();
  if (!section.attribute("count")) section.append_attribute("count");
  section.attribute("count").set_value(static_cast<unsigned long long>(n));
}

// Fifteen significant digits without trailing zeros: 11 gives "11" and 10.5 gives "10.5".
std::string FormatNumber(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

}  // namespace

Result<FontSpec> ParseStyleText(std::string_view text) {
  // With exceptions switched off, a parse error comes back as a discarded value, which the next
  // line turns into a failure.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return Fail("invalid style description: not JSON");
  if (!j.is_object()) return Fail("invalid style description: not an object");
  FontSpec spec;
  for (auto& [key, value] : j.items()) {
    // Unknown members are refused rather than skipped, so a misspelt one is reported. An empty
    // object is accepted and leaves the defaults of FontSpec.
    if (key != "font") return Fail("invalid style description: unknown member \"" + key + "\"");
    if (!value.is_object()) return Fail("invalid style description: font must be an object");
    for (auto& [k, v] : value.items()) {
      if (k == "bold" || k == "italic") {
        if (!v.is_boolean()) return Fail("invalid style description: font " + k + " must be true or false");
        (k == "bold" ? spec.bold : spec.italic) = v.get<bool>();
      } else if (k == "family") {
        if (!v.is_string()) return Fail("invalid style description: font family must be a text");
        spec.family = v.get<std::string>();
        if (spec.family.size() > 31) return Fail("invalid style description: font family is too long");
      } else if (k == "size") {
        if (!v.is_number()) return Fail("invalid style description: font size must be a number");
        double size = v.get<double>();
        if (!(size >= 1 && size <= 409))
          return Fail("invalid style description: font size must be from 1 to 409");
        spec.size = size;
      } else if (k == "underline") {
        if (!v.is_string() || (v != "single" && v != "double")) {
          return Fail("invalid style description: font underline must be \"single\" or \"double\"");
        }
        spec.underline = v.get<std::string>();
      } else {
        return Fail("invalid style description: unknown font member \"" + k + "\"");
      }
    }
  }
  return spec;
}

Styles::Styles() : doc_(std::make_unique<pugi::xml_document>()) { ParsePart(*doc_, kDefaultStyles); }
Styles::~Styles() = default;

Result<void> Styles::Load(std::string_view xml) {
  auto doc = std::make_unique<pugi::xml_document>();
  // The text is parsed into a document of its own, so a failure leaves the present style sheet as
  // it was.
  if (!ParsePart(*doc, xml) || !doc->document_element()) return Fail("styles: not XML");
  doc_ = std::move(doc);
  date_formats_.clear();
  return {};
}

std::string Styles::Serialize() const { return SerializePart(*doc_); }

pugi::xml_node Styles::Section(std::string_view local) {
  auto root = doc_->document_element();
  if (auto s = Child(root, local)) return s;
  // Insert in schema order: before the first existing section that comes later.
  bool later = false;
  // Looks through the names that come after `local` for the first one present. With fonts and
  // cellXfs there but no fills, "fills" passes over borders and cellStyleXfs and is inserted
  // before cellXfs; with no later section present it goes to the end.
  for (auto name : kOrder) {
    if (name == local) {
      later = true;
      continue;
    }
    if (!later) continue;
    if (auto next = Child(root, name)) return InsertChildBefore(root, local, next);
  }
  return AppendChild(root, local);
}

std::string Styles::FormatCode(std::uint32_t xf) const {
  auto root = doc_->document_element();
  auto xfs = Elements(Child(root, "cellXfs"), "xf");
  if (xf >= xfs.size()) return "";
  int id = xfs[xf].attribute("numFmtId").as_int(0);
  // Codes written in the workbook are searched first, and built-in ones serve when none has the
  // id. An entry without an id reads as -1, so it is not taken for format 0.
  for (auto f : Elements(Child(root, "numFmts"), "numFmt")) {
    if (f.attribute("numFmtId").as_int(-1) == id) return f.attribute("formatCode").value();
  }
  return std::string(BuiltInFormat(id));
}

void Styles::EnsureBasics() {
  // New cell formats refer to font, fill, border and style format 0, which must therefore exist.
  auto fonts = Section("fonts");
  if (Elements(fonts, "font").empty()) {
    auto f = AppendChild(fonts, "font");
    AppendChild(f, "sz").append_attribute("val") = 11;
    AppendChild(f, "name").append_attribute("val") = "Calibri";
    Recount(fonts, "font");
  }
  auto fills = Section("fills");
  if (Elements(fills, "fill").empty()) {
    AppendChild(AppendChild(fills, "fill"), "patternFill").append_attribute("patternType") = "none";
    // Spreadsheet programs reserve the first two fills for these patterns, so both are written
    // although new formats use only fill 0.
    AppendChild(AppendChild(fills, "fill"), "patternFill").append_attribute("patternType") = "gray125";
    Recount(fills, "fill");
  }
  auto borders = Section("borders");
  if (Elements(borders, "border").empty()) {
    auto b = AppendChild(borders, "border");
    for (auto side : {"left", "right", "top", "bottom", "diagonal"}) AppendChild(b, side);
    Recount(borders, "border");
  }
  auto style_xfs = Section("cellStyleXfs");
  if (Elements(style_xfs, "xf").empty()) {
    auto base = AppendChild(style_xfs, "xf");
    base.append_attribute("numFmtId") = 0;
    base.append_attribute("fontId") = 0;
    base.append_attribute("fillId") = 0;
    base.append_attribute("borderId") = 0;
    Recount(style_xfs, "xf");
  }
}

std::uint32_t Styles::DateFormatFor(std::uint32_t xf) {
  // The map is keyed by the base format, so a thousand dates written into cells of one format add
  // one xf and not a thousand.
  if (auto it = date_formats_.find(xf); it != date_formats_.end()) return it->second;
  EnsureBasics();
  auto cellXfs = Section("cellXfs");
  auto xfs = Elements(cellXfs, "xf");
  pugi::xml_node made;
  if (xf < xfs.size()) {
    // The copy brings the font, fill, border and child elements such as alignment along; only the
    // number format is replaced below.
    made = cellXfs.append_copy(xfs[xf]);
  } else {
    made = AppendChild(cellXfs, "xf");
    made.append_attribute("fontId") = 0;
    made.append_attribute("fillId") = 0;
    made.append_attribute("borderId") = 0;
    made.append_attribute("xfId") = 0;
  }
  if (!made.attribute("numFmtId")) made.prepend_attribute("numFmtId");
  // 22 is a built-in date and time format, so no entry in numFmts is needed.
  made.attribute("numFmtId").set_value(22);
  if (!made.attribute("applyNumberFormat")) made.append_attribute("applyNumberFormat");
  // Marks the number format as the xf's own, to be used instead of that of its named style.
  made.attribute("applyNumberFormat").set_value(1);
  Recount(cellXfs, "xf");
  auto index = static_cast<std::uint32_t>(Elements(cellXfs, "xf").size() - 1);
  date_formats_[xf] = index;
  return index;
}

std::uint32_t Styles::AddFontFormat(const FontSpec& spec) {
  auto fonts = Section("fonts");
  auto existing = Elements(fonts, "font");
  std::string family = "Calibri";
  std::string size = "11";
  // The first font is the workbook's default. What the spec leaves open is taken from it, and
  // Calibri 11 serves when there is no font at all.
  if (!existing.empty()) {
    if (auto n = Child(existing[0], "name")) family = n.attribute("val").value();
    if (auto s = Child(existing[0], "sz")) size = s.attribute("val").value();
  }
  if (!spec.family.empty()) family = spec.family;
  if (spec.size) size = FormatNumber(*spec.size);
  auto font = AppendChild(fonts, "font");
  if (spec.bold) AppendChild(font, "b");
  if (spec.italic) AppendChild(font, "i");
  if (!spec.underline.empty()) {
    auto u = AppendChild(font, "u");
    // A "u" element without a value already means a single underline, so only "double" is written
    // out.
    if (spec.underline != "single") u.append_attribute("val") = spec.underline.c_str();
  }
  AppendChild(font, "sz").append_attribute("val") = size.c_str();
  AppendChild(font, "name").append_attribute("val") = family.c_str();
  Recount(fonts, "font");
  // The new font was appended last, so its index is the number of fonts less one.
  auto font_id = Elements(fonts, "font").size() - 1;

  EnsureBasics();
  auto cellXfs = Section("cellXfs");
  auto xf = AppendChild(cellXfs, "xf");
  xf.append_attribute("numFmtId") = 0;
  xf.append_attribute("fontId") = static_cast<unsigned long long>(font_id);
  xf.append_attribute("fillId") = 0;
  xf.append_attribute("borderId") = 0;
  xf.append_attribute("xfId") = 0;
  xf.append_attribute("applyFont") = 1;
  Recount(cellXfs, "xf");
  return static_cast<std::uint32_t>(Elements(cellXfs, "xf").size() - 1);
}

std::uint32_t Styles::WithFontOf(std::uint32_t base, std::uint32_t font_format) {
  // Format 0 carries nothing worth keeping, and a base equal to font_format has the wanted font
  // already; neither needs a new xf.
  if (base == 0 || base == font_format) return font_format;
  // SetCellStyle calls this for each cell of a block. The map makes equal pairs share one xf
  // instead of adding one per cell.
  if (auto it = font_merges_.find({base, font_format}); it != font_merges_.end()) return it->second;
  auto cellXfs = Section("cellXfs");
  auto xfs = Elements(cellXfs, "xf");
  if (base >= xfs.size() || font_format >= xfs.size()) return font_format;
  // Only the font number is taken from font_format. For a date format and a bold format, the
  // result is the date's xf pointing at the bold font.
  auto font_id = xfs[font_format].attribute("fontId").as_uint(0);
  auto made = cellXfs.append_copy(xfs[base]);
  if (!made.attribute("fontId")) made.append_attribute("fontId");
  made.attribute("fontId").set_value(font_id);
  if (!made.attribute("applyFont")) made.append_attribute("applyFont");
  made.attribute("applyFont").set_value(1);
  Recount(cellXfs, "xf");
  auto index = static_cast<std::uint32_t>(Elements(cellXfs, "xf").size() - 1);
  // Kept under the pair, as one base may be joined with several fonts and one font with several
  // bases.
  font_merges_[{base, font_format}] = index;
  return index;
}

}  // namespace kv::lib::xlsx
