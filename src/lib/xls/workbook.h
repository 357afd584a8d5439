// A legacy Excel workbook (BIFF5 or BIFF8 records in an OLE2 compound file), read only: the
// workbook-global records (formats, fonts, the shared strings, the sheet list) and, on first access,
// each sheet's cells. Every record is read within its own size field; whatever a damaged record holds,
// nothing outside it is read.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/xls/text.h"
#include "lib/xls/worksheet.h"
#include "platform/result.h"

namespace kv::lib::xls {

struct Xf {
  std::uint16_t Font = 0;
  std::uint16_t Format = 0;
  std::uint16_t formatNo() const { return Format; }
};

struct FontInfo {
  std::uint16_t Height = 0, Flag = 0, Color = 0, Bold = 0, Escapement = 0;
  std::uint8_t Underline = 0, Family = 0, Charset = 0, Notused = 0, NameB = 0;
};
struct Font {
  FontInfo Info;
  std::string Name;
};

class WorkBook {
 public:
  // Reads the file at path. Fails with the file's error, "not a compound file: ..." , "no Workbook or
  // Book stream", "not a BIFF workbook stream" or "the workbook is encrypted (password protected)".
  static Result<std::unique_ptr<WorkBook>> Open(const std::string& path);
  // The same from the bytes of a compound file.
  static Result<std::unique_ptr<WorkBook>> OpenReader(std::string file);
  // The same from the workbook stream itself (the records, without the container).
  static Result<std::unique_ptr<WorkBook>> FromStream(std::string stream);

  std::size_t NumSheets() const { return sheets.size(); }
  // The sheet at position i in BOUNDSHEET order, its cells read on first access; nullptr past the end.
  WorkSheet* GetSheet(std::size_t i);
  // The texts of all sheets' cells as rows, sheet after sheet, until `max` rows are taken.
  std::vector<std::vector<std::string>> ReadAllCells(std::size_t max);

  // What was wrong but did not stop the reading (a sheet cut short, ...), one text each.
  const std::vector<std::string>& Warnings() const { return warnings_; }

  // The text of a number in a cell of XF `xf`; `plain` is its number text.
  std::string NumberCellText(std::uint16_t xf, double value, const std::string& plain) const;
  // The shared string at i; "" outside the table.
  const std::string& SharedString(std::uint32_t i) const;
  // Reads a text of n characters at the reader's position: BIFF8 with its option byte, BIFF5 as bytes of
  // the code page.
  std::string ReadText(class Bytes& in, std::size_t n) const;

  bool Is5ver = false;
  std::uint16_t Type = 0;
  std::uint16_t Codepage = 0;
  std::vector<Xf> Xfs;
  std::vector<Font> Fonts;
  std::map<std::uint16_t, std::string> Formats;
  std::vector<std::unique_ptr<WorkSheet>> sheets;
  std::string Author;
  std::vector<std::string> sst;
  std::uint16_t dateMode = 0;

 private:
  WorkBook() = default;
  Result<void> Parse();
  void ReadSst(std::size_t at);

  std::string stream_;
  std::unique_ptr<CodepageDecoder> decoder_;
  std::map<std::uint16_t, std::string> date_patterns_;  // the custom formats that show dates
  std::vector<std::string> warnings_;
};

}  // namespace kv::lib::xls
