// The workbook-global records of a legacy workbook and its shared string table.
#include "lib/xls/workbook.h"

#include <cerrno>
#include <fstream>
#include <iterator>

#include "lib/xls/bytes.h"
#include "lib/xls/compound_file.h"
#include "lib/xls/records.h"
#include "platform/files.h"

namespace kv::lib::xls {

namespace {

// The string table's bytes: the SST body after its 8-byte head, then the bodies of the CONTINUE records
// right after it. Characters cut off by the end of one piece go on in the next behind a new option byte;
// every other field simply runs on.
class Pieces {
 public:
  // Only a view is kept, so the stream behind it must stay unchanged while the pieces are read.
  void Add(std::string_view body) {
    if (!body.empty()) pieces_.push_back(body);
    size_ += body.size();
  }
  std::size_t Size() const { return size_; }
  bool AtEnd() {
    Settle();
    return i_ >= pieces_.size();
  }
  // A little-endian number of n bytes that may straddle two pieces: 0x2C ending one and 0x01
  // starting the next give 0x012C = 300. Running out yields 0, not the part already read, and sets
  // ended_.
  std::uint64_t Le(int n) {
    std::uint64_t v = 0;
    for (int k = 0; k < n; ++k) {
      if (AtEnd()) {
        ended_ = true;
        return 0;
      }
      v |= std::uint64_t(static_cast<unsigned char>(pieces_[i_][pos_++])) << (8 * k);
    }
    return v;
  }
  void Skip(std::uint64_t n) {
    while (n > 0 && !AtEnd()) {
      std::uint64_t k = std::min<std::uint64_t>(n, pieces_[i_].size() - pos_);
      pos_ += k;
      n -= k;
    }
    if (n > 0) ended_ = true;
  }
  // n characters, 8-bit (compressed) or UTF-16 by `wide`; at a piece boundary a new option byte tells.
  std::string Chars(std::size_t n, bool wide) {
    std::string out;
    while (n > 0) {
      if (AtEnd()) {
        ended_ = true;
        break;
      }
      std::string_view p = pieces_[i_].substr(pos_);
      std::size_t width = wide ? 2 : 1;
      // As many whole characters as this piece still holds. With 10 wide characters wanted and 12
      // bytes left, 6 are taken here; if the next option byte is 0, the other 4 are read as single
      // bytes.
      std::size_t take = std::min(n, p.size() / width);
      if (take == 0) {  // half a UTF-16 unit at the end of a piece: it cannot be read
        pos_ = pieces_[i_].size();
        ended_ = true;
        break;
      }
      if (wide)
        AppendUtf16(out, p.substr(0, take * 2));
      else
        AppendLatin1(out, p.substr(0, take));
      pos_ += take * width;
      n -= take;
      // The option byte is consumed only while characters are still owed. A text that ends exactly
      // with its piece leaves the next piece's first byte to the following field.
      if (n > 0 && pos_ == pieces_[i_].size()) {
        ++i_;
        pos_ = 0;
        if (AtEnd()) {
          ended_ = true;
          break;
        }
        wide = (Le(1) & 1) != 0;
      }
    }
    return out;
  }
  bool Ended() const { return ended_; }

 private:
  // Steps past used-up pieces, so that after AtEnd() returns false pieces_[i_][pos_] is a valid
  // byte.
  void Settle() {
    while (i_ < pieces_.size() && pos_ >= pieces_[i_].size()) {
      ++i_;
      pos_ = 0;
    }
  }
  std::vector<std::string_view> pieces_;
  std::size_t i_ = 0, pos_ = 0, size_ = 0;
  bool ended_ = false;
};

}  // namespace

Result<std::unique_ptr<WorkBook>> WorkBook::Open(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return Fail(platform::PathErrorText("open", path, errno));
  std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (f.bad()) return Fail(platform::PathErrorText("read", path, errno));
  auto wb = OpenReader(std::move(data));
  if (!wb) return Fail("open " + path + ": " + wb.error().text);
  return wb;
}

Result<std::unique_ptr<WorkBook>> WorkBook::OpenReader(std::string file) {
  // The container reads from `file` without owning it; the parameter lives until this function
  // returns, which covers the Stream call below.
  auto cf = CompoundFile::Open(file);
  if (!cf) return std::unexpected(cf.error());
  // "Workbook" (BIFF8) is taken first; a "Book" stream (BIFF5) replaces it, the last one winning.
  const auto& names = (*cf)->Names();
  // names.size() stands for "none chosen yet".
  std::size_t chosen = names.size();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if ((names[i] == "Workbook" && chosen == names.size()) || names[i] == "Book") chosen = i;
  }
  if (chosen == names.size()) return Fail("no Workbook or Book stream: not an Excel workbook");
  auto stream = (*cf)->Stream(chosen);
  if (!stream) return std::unexpected(stream.error());
  return FromStream(std::move(*stream));
}

Result<std::unique_ptr<WorkBook>> WorkBook::FromStream(std::string stream) {
  std::unique_ptr<WorkBook> wb(new WorkBook());
  // The text moves to its final place before parsing, because records are views into stream_ and
  // GetSheet parses the sheets from it later.
  wb->stream_ = std::move(stream);
  if (auto ok = wb->Parse(); !ok) return std::unexpected(ok.error());
  return wb;
}

// In BIFF5, n is a count of bytes for the code page decoder, which must exist by then. In BIFF8, n
// counts characters, and an option byte comes first: 0x01 means UTF-16, 0x08 a count of formatting
// runs, 0x04 the size of an extra block. Both counts stand before the characters, but their data
// comes after and is skipped.
std::string WorkBook::ReadText(Bytes& in, std::size_t n) const {
  std::string out;
  if (Is5ver) return decoder_->Decode(in.Take(n));
  std::uint8_t opt = in.U8();
  std::uint16_t runs = (opt & 0x08) ? in.U16() : 0;
  std::uint32_t ext = (opt & 0x04) ? in.U32() : 0;
  if (opt & 0x01)
    AppendUtf16(out, in.Take(2 * n));
  else
    AppendLatin1(out, in.Take(n));
  in.Skip(4 * std::size_t(runs));
  in.Skip(ext);
  return out;
}

Result<void> WorkBook::Parse() {
  std::string_view s = stream_;
  std::size_t pos = 0;
  Record r;
  if (!NextRecord(s, pos, r) || r.id != kBof) return Fail("not a BIFF workbook stream");
  // The code page decides how BIFF5 texts decode, so it is looked up before any text is read.
  for (std::size_t p = 0; NextRecord(s, p, r) && r.id != kEof;) {
    if (r.id == kCodepage && r.body.size() >= 2) Codepage = Bytes(r.body).U16();
  }
  decoder_ = std::make_unique<CodepageDecoder>(Codepage);

  pos = 0;
  while (NextRecord(s, pos, r)) {
    Bytes in(r.body);
    switch (r.id) {
      case kBof: {
        std::uint16_t ver = 0, type = 0;
        if (r.body.size() >= 16) {
          ver = in.U16();
          type = in.U16();
        }
        // A BOF body shorter than 16 bytes leaves ver at 0 and so also selects BIFF5. The flag is
        // never cleared again, and it decides how the texts and format lengths below are read.
        if (ver != 0x0600) Is5ver = true;
        Type = type;
        break;
      }
      case kFilePass:
        return Fail("the workbook is encrypted (password protected)");
      case kCodepage:
        Codepage = in.U16();
        break;
      case kDateMode:
        dateMode = in.U16();
        break;
      case kFont: {
        Font f;
        f.Info.Height = in.U16();
        f.Info.Flag = in.U16();
        f.Info.Color = in.U16();
        f.Info.Bold = in.U16();
        f.Info.Escapement = in.U16();
        f.Info.Underline = in.U8();
        f.Info.Family = in.U8();
        f.Info.Charset = in.U8();
        f.Info.Notused = in.U8();
        f.Info.NameB = in.U8();
        f.Name = ReadText(in, f.Info.NameB);
        Fonts.push_back(std::move(f));
        break;
      }
      case kXf: {
        Xf x;
        x.Font = in.U16();
        x.Format = in.U16();
        Xfs.push_back(x);
        break;
      }
      case kFormat: {
        std::uint16_t index = in.U16();
        // BIFF5 counts the characters of a format in one byte, BIFF8 in two.
        std::size_t n = Is5ver ? in.U8() : in.U16();
        Formats[index] = ReadText(in, n);
        break;
      }
      case kBoundSheet: {
        BoundSheet bs;
        bs.Filepos = in.U32();
        bs.Visible = in.U8();
        bs.Type = in.U8();
        bs.Name = in.U8();
        std::string name = ReadText(in, bs.Name);
        // Only the sheet's name and position are noted here; its cells wait for GetSheet.
        sheets.push_back(std::make_unique<WorkSheet>(bs, this, std::move(name)));
        break;
      }
      case kSst:
        // pos is already past the record, so this steps back to its header: a header at 100 with a
        // 20-byte body leaves pos at 124, and 124 - 20 - 4 = 100. ReadSst uses its own position,
        // so this loop still meets the CONTINUE records and ignores them.
        ReadSst(pos - r.body.size() - 4);
        break;
      default:
        break;
    }
  }
  for (const auto& [index, pattern] : Formats) {
    // Custom formats are numbered from 164; lower indexes are built-in formats and get no pattern
    // here.
    if (index >= 164 && CustomFormatIsDate(pattern)) date_patterns_[index] = pattern;
  }
  return {};
}

void WorkBook::ReadSst(std::size_t at) {
  std::string_view s = stream_;
  Record r;
  std::size_t pos = at;
  NextRecord(s, pos, r);
  Bytes head(r.body);
  (void)head.U32();
  // The first number of the head counts uses of strings in the workbook, the second the distinct
  // strings stored, which is what the loop needs.
  std::uint32_t count = head.U32();
  Pieces in;
  in.Add(r.body.substr(std::min<std::size_t>(8, r.body.size())));
  while (NextRecord(s, pos, r) && r.id == kContinue) in.Add(r.body);
  sst.clear();
  // Every string takes at least three bytes, so the count cannot ask for more than the bytes allow.
  sst.reserve(std::min<std::size_t>(count, in.Size() / 3));
  for (std::uint32_t k = 0; k < count && !in.AtEnd(); ++k) {
    auto n = static_cast<std::size_t>(in.Le(2));
    auto opt = static_cast<std::uint8_t>(in.Le(1));
    std::uint64_t runs = (opt & 0x08) ? in.Le(2) : 0;
    std::uint64_t ext = (opt & 0x04) ? in.Le(4) : 0;
    sst.push_back(in.Chars(n, (opt & 0x01) != 0));
    in.Skip(4 * runs);
    in.Skip(ext);
    // Once a read has run out, later positions mean nothing. The string that was cut short stays
    // in the table, so the indexes of those before it hold.
    if (in.Ended()) break;
  }
}

// Returns a reference, so an index past the table needs an empty string that outlives the call.
const std::string& WorkBook::SharedString(std::uint32_t i) const {
  static const std::string kEmpty;
  return i < sst.size() ? sst[i] : kEmpty;
}

// A cell whose xf index is beyond the XF records is passed on as having no format, with number 0
// in its place. Date mode 1 selects the 1904 date system.
std::string WorkBook::NumberCellText(std::uint16_t xf, double value, const std::string& plain) const {
  bool has = xf < Xfs.size();
  return CellNumberText(value, plain, has, has ? Xfs[xf].formatNo() : 0, date_patterns_, dateMode == 1);
}

// Parses a sheet on first request and adds to warnings_ as it does, so the warnings are complete
// only after every sheet has been asked for. The workbook keeps ownership of the result, which is
// null past the last sheet.
WorkSheet* WorkBook::GetSheet(std::size_t i) {
  if (i >= sheets.size()) return nullptr;
  auto& ws = *sheets[i];
  if (!ws.parsed) ws.Parse(stream_, warnings_);
  return &ws;
}

std::vector<std::vector<std::string>> WorkBook::ReadAllCells(std::size_t max) {
  std::vector<std::vector<std::string>> res;
  for (std::size_t i = 0; i < sheets.size() && res.size() < max; ++i) {
    max -= res.size();
    WorkSheet* ws = GetSheet(i);
    if (ws->MaxRow == 0) continue;
    std::size_t n = std::min<std::size_t>(max, std::size_t(ws->MaxRow) + 1);
    // One entry for each row index from 0, so rows without cells stay as empty vectors and
    // positions match the sheet.
    std::vector<std::vector<std::string>> rows(n);
    for (const auto& [index, row] : ws->Rows) {
      if (index >= n) break;
      auto& data = rows[index];
      for (const auto& [first, c] : row.Cols) {
        std::size_t last = c->LastCol();
        // Widens the row to the content's last column: one over columns 2 to 4 makes five entries,
        // the first two empty unless filled earlier.
        if (data.size() <= last) data.resize(last + 1);
        for (std::size_t col = first; col <= last; ++col) data[col] = c->Text(*this, col - first);
      }
    }
    for (auto& r : rows) res.push_back(std::move(r));
  }
  return res;
}

}  // namespace kv::lib::xls
