// One sheet of a legacy workbook: its substream's rows and cell contents, each content able to give
// the texts of the columns it covers.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/xls/cell_text.h"

namespace kv::lib::xls {

class WorkBook;

// BOUNDSHEET: where the sheet's BOF record is, its visibility and type, the name's length.
struct BoundSheet {
  std::uint32_t Filepos = 0;
  std::uint8_t Visible = 0;  // 0 visible, 1 hidden, 2 very hidden
  std::uint8_t Type = 0;     // 0 worksheet, 1 macro sheet, 2 chart, 6 module
  std::uint8_t Name = 0;
};

// A cell content: the columns it covers in its row and one text per covered column.
class Content {
 public:
  virtual ~Content() = default;
  std::uint16_t Row() const { return row_; }
  std::uint16_t FirstCol() const { return first_; }
  virtual std::uint16_t LastCol() const { return first_; }
  // The text of the column at `pos` from FirstCol (pos 0 .. LastCol - FirstCol).
  virtual std::string Text(const WorkBook& wb, std::size_t pos) const = 0;
  std::vector<std::string> String(const WorkBook& wb) const;

 protected:
  Content(std::uint16_t row, std::uint16_t first) : row_(row), first_(first) {}

 private:
  std::uint16_t row_, first_;
};

struct XfRk {
  std::uint16_t Index = 0;
  RK Rk;
  std::string String(const WorkBook& wb) const;
};

struct RowInfo {
  std::uint16_t Index = 0, Fcell = 0, Lcell = 0, Height = 0, Notused = 0, Notused2 = 0;
  std::uint32_t Flags = 0;
};

class Row {
 public:
  std::uint16_t FirstCol() const { return info.Fcell; }
  std::uint16_t LastCol() const { return info.Lcell; }
  // The text of 0-based column i: the content that starts at i, else the content of lowest first column
  // that covers i, else "".
  std::string Col(std::size_t i) const;

  const WorkBook* wb = nullptr;
  RowInfo info;
  std::map<std::uint16_t, std::shared_ptr<const Content>> Cols;
};

// A hyperlink of a cell range; its text for each covered cell is "description(url)" (the file path in
// place of the URL for links to files).
struct HyperLink {
  std::uint16_t FirstRowB = 0, LastRowB = 0, FirstColB = 0, LastColB = 0;
  std::string Description, TextMark, TargetFrame, Url, ShortedFilePath, ExtendedFilePath;
  bool IsUrl = false;
  std::string Text() const { return Description + "(" + (IsUrl ? Url : ExtendedFilePath) + ")"; }
};

class WorkSheet {
 public:
  WorkSheet(BoundSheet bs, WorkBook* wb, std::string name) : bs(bs), wb(wb), Name(std::move(name)) {}

  // The row with index i, nullptr when the sheet has none.
  const xls::Row* Row(std::uint16_t i) const;

  BoundSheet bs;
  WorkBook* wb;
  std::string Name;
  std::map<std::uint16_t, xls::Row> Rows;
  std::uint16_t MaxRow = 0;
  bool parsed = false;
  std::vector<HyperLink> Links;  // in record order

 private:
  friend class WorkBook;
  // Reads the substream that starts at bs.Filepos of `stream`; notes what goes wrong in `warnings`.
  void Parse(std::string_view stream, std::vector<std::string>& warnings);
  void Place(std::shared_ptr<const Content> c);
  xls::Row& RowAt(std::uint16_t index);
};

}  // namespace kv::lib::xls
