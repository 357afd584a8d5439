// Font styles and column widths.
#include "nodes/excel/style.h"

#include <cstdlib>

#include "nodes/excel/cells.h"

namespace kv::nodes::excel {

// Sets a font style, and if asked a column width, on a rectangle of the active sheet. Work checks
// its inputs, changes the width, then has the text built by StyleText registered as a style and
// applies the returned id from the first to the last cell.
std::string StyleText(const SetStyleNodeConfig& c, const std::string& size) {
  std::string s = R"({"font":{"bold":)";
  s += c.OptBold ? "true" : "false";
  s += R"(,"italic":)";
  s += c.OptItalic ? "true" : "false";
  if (c.OptFont != "_") s += R"(,"family":")" + c.OptFont + "\"";
  // The size goes in without quotes, so "12" becomes "size":12 and has to be a JSON number.
  if (!size.empty()) s += R"(,"size":)" + size;
  if (c.OptUnderline) s += R"(,"underline":"single")";
  s += "}}";
  return s;
}

Outcome<Reply> SetStyleNode::Work(const runtime::Context&, std::string_view raw, nlohmann::json&) {
  WaitBefore();
  auto fd = runtime::GetStringValue(raw, config_.InFileDescriptor);
  if (!fd) return std::unexpected(fd.error());
  auto from = runtime::GetStringValue(raw, config_.InFromCell);
  if (!from) return std::unexpected(from.error());
  if (auto ok = CheckCell(*from); !ok) return std::unexpected(ok.error());
  auto to = runtime::GetStringValue(raw, config_.IntoCell);
  if (!to) return std::unexpected(to.error());
  if (auto ok = CheckCell(*to); !ok) return std::unexpected(ok.error());
  auto size = runtime::GetStringValue(raw, config_.OptSize);
  if (!size) return std::unexpected(size.error());
  auto width = runtime::GetStringValue(raw, config_.OptWidth);
  if (!width) return std::unexpected(width.error());
  if (fd->empty()) return Failed("Core.Excel.SetStyle.ErrFileDescriptor", "Empty excel file descriptor");
  auto h = GetExcelHandle(*fd);
  if (!h) return Failed("Core.Excel.SetStyle", h.error().text);
  // Held from reading the active sheet until the style is applied, so both changes go to one
  // sheet.
  std::lock_guard work((*h)->lock);
  std::string sheet = GetActiveSheet(*fd);
  if (!width->empty()) {
    // Only the letters matter for a width: B2 to D5 covers columns B to D.
    std::string a = DivColRow(*from).column, b = DivColRow(*to).column;
    char* end = nullptr;
    double w = std::strtod(width->c_str(), &end);
    // strtod skips leading spaces and stops at the first character it cannot use, so both ends are
    // checked: "12pt" and " 12" are refused.
    if (end != width->c_str() + width->size() || std::isspace(static_cast<unsigned char>(width->front()))) {
      return Failed("Core.Excel.SetStyle.InvalidSize", "invalid width \"" + *width + "\": not a number");
    }
    (void)(*h)->File->SetColumnWidth(sheet, a, b, w);
  }
  auto style = (*h)->File->NewStyle(StyleText(config_, *size));
  if (!style) return Failed("Core.Excel.SetStyle.StyleProperties", style.error().text);
  if (!(*h)->File->SetCellStyle(sheet, *from, *to, *style)) {
    return Failed("Core.Excel.SetStyle.ErrFileDescriptor", "Excel file descriptor does not exist");
  }
  return Reply::PassOn();
}

}  // namespace kv::nodes::excel
