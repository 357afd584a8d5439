// The cell records of a sheet's substream and the texts of the contents they make.
#include "lib/xls/worksheet.h"

#include <algorithm>

#include "lib/xls/bytes.h"
#include "lib/xls/records.h"
#include "lib/xls/text.h"
#include "lib/xls/workbook.h"

namespace kv::lib::xls {

std::vector<std::string> Content::String(const WorkBook& wb) const {
  std::vector<std::string> out;
  for (std::size_t i = 0; i + FirstCol() <= LastCol(); ++i) out.push_back(Text(wb, i));
  return out;
}

std::string XfRk::String(const WorkBook& wb) const {
  return wb.NumberCellText(Index, Rk.Value(), Rk.String());
}

namespace {

std::uint16_t LastOf(std::uint16_t first, std::size_t n) {
  return static_cast<std::uint16_t>(std::min<std::size_t>(0xFFFF, first + (n ? n - 1 : 0)));
}

class NumberCol : public Content {
 public:
  NumberCol(std::uint16_t r, std::uint16_t c, std::uint16_t xf, double v) : Content(r, c), xf_(xf), v_(v) {}
  std::string Text(const WorkBook& wb, std::size_t) const override {
    return wb.NumberCellText(xf_, v_, NumberText(v_));
  }

 private:
  std::uint16_t xf_;
  double v_;
};

class RkCol : public Content {
 public:
  RkCol(std::uint16_t r, std::uint16_t c, XfRk v) : Content(r, c), v_(v) {}
  std::string Text(const WorkBook& wb, std::size_t) const override { return v_.String(wb); }

 private:
  XfRk v_;
};

class MulrkCol : public Content {
 public:
  MulrkCol(std::uint16_t r, std::uint16_t c, std::vector<XfRk> v) : Content(r, c), v_(std::move(v)) {}
  std::uint16_t LastCol() const override { return LastOf(FirstCol(), v_.size()); }
  std::string Text(const WorkBook& wb, std::size_t pos) const override {
    return pos < v_.size() ? v_[pos].String(wb) : "";
  }

 private:
  std::vector<XfRk> v_;
};

class MulBlankCol : public Content {
 public:
  MulBlankCol(std::uint16_t r, std::uint16_t c, std::size_t n) : Content(r, c), n_(n) {}
  std::uint16_t LastCol() const override { return LastOf(FirstCol(), n_); }
  std::string Text(const WorkBook&, std::size_t) const override { return ""; }

 private:
  std::size_t n_;
};

class LabelsstCol : public Content {
 public:
  LabelsstCol(std::uint16_t r, std::uint16_t c, std::uint32_t i) : Content(r, c), i_(i) {}
  std::string Text(const WorkBook& wb, std::size_t) const override { return wb.SharedString(i_); }

 private:
  std::uint32_t i_;
};

class TextCol : public Content {  // LABEL, RSTRING, BLANK, BOOLERR, FORMULA: a text fixed at reading
 public:
  TextCol(std::uint16_t r, std::uint16_t c, std::string t) : Content(r, c), t_(std::move(t)) {}
  std::string Text(const WorkBook&, std::size_t) const override { return t_; }

 private:
  std::string t_;
};

class HyperLinkCol : public Content {
 public:
  HyperLinkCol(std::uint16_t r, const HyperLink& l)
      : Content(r, l.FirstColB), last_(std::max(l.FirstColB, l.LastColB)), t_(l.Text()) {}
  std::uint16_t LastCol() const override { return last_; }
  std::string Text(const WorkBook&, std::size_t) const override { return t_; }

 private:
  std::uint16_t last_;
  std::string t_;
};

std::string ErrorText(std::uint8_t code) {
  switch (code) {
    case 0x00:
      return "#NULL!";
    case 0x07:
      return "#DIV/0!";
    case 0x0F:
      return "#VALUE!";
    case 0x17:
      return "#REF!";
    case 0x1D:
      return "#NAME?";
    case 0x24:
      return "#NUM!";
    case 0x2A:
      return "#N/A";
    default:
      return "#N/A";
  }
}

// A counted UTF-16 text of which the last unit (its terminating zero) is dropped.
std::string CountedUnits(Bytes& in, std::size_t units) {
  std::string_view raw = in.Take(2 * units);
  std::string out;
  if (raw.size() >= 2 * units && units > 0) raw.remove_suffix(2);
  AppendUtf16(out, raw);
  return out;
}

HyperLink ReadHyperLink(std::string_view body) {
  static constexpr unsigned char kUrl[16] = {0xE0, 0xC9, 0xEA, 0x79, 0xF9, 0xBA, 0xCE, 0x11,
                                             0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B};
  static constexpr unsigned char kFile[16] = {0x03, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                              0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
  Bytes in(body);
  HyperLink l;
  l.FirstRowB = in.U16();
  l.LastRowB = in.U16();
  l.FirstColB = in.U16();
  l.LastColB = in.U16();
  in.Skip(20);
  std::uint32_t flags = in.U32();
  if (flags & 0x14) l.Description = CountedUnits(in, in.U32());
  if (flags & 0x80) l.TargetFrame = CountedUnits(in, in.U32());
  if (flags & 0x01) {
    std::string_view id = in.Take(16);
    if (id == std::string_view(reinterpret_cast<const char*>(kUrl), 16)) {
      l.IsUrl = true;
      l.Url = CountedUnits(in, in.U32() / 2);
    } else if (id == std::string_view(reinterpret_cast<const char*>(kFile), 16)) {
      (void)in.U16();
      std::string_view ansi = in.Take(in.U32());
      while (!ansi.empty() && ansi.back() == '\0') ansi.remove_suffix(1);
      AppendLatin1(l.ShortedFilePath, ansi);
      in.Skip(24);
      if (in.U32() != 0) {
        std::uint32_t b = in.U32();
        in.Skip(2);
        AppendUtf16(l.ExtendedFilePath, in.Take(b / 2 * 2));
      }
    }
  }
  if (flags & 0x08) l.TextMark = CountedUnits(in, in.U32());
  return l;
}

// How many rows hyperlinks may be placed in, over a whole sheet; a crafted file could otherwise make
// millions of hyperlinks each over every row.
constexpr std::size_t kMaxLinkRows = 1 << 20;

}  // namespace

std::string Row::Col(std::size_t i) const {
  if (i > 0xFFFF) return "";
  auto at = Cols.find(static_cast<std::uint16_t>(i));
  if (at != Cols.end()) return wb ? at->second->Text(*wb, 0) : "";
  for (const auto& [first, c] : Cols) {
    if (first > i) break;
    if (i <= c->LastCol()) return wb ? c->Text(*wb, i - first) : "";
  }
  return "";
}

const Row* WorkSheet::Row(std::uint16_t i) const {
  auto it = Rows.find(i);
  return it == Rows.end() ? nullptr : &it->second;
}

xls::Row& WorkSheet::RowAt(std::uint16_t index) {
  auto [it, made] = Rows.try_emplace(index);
  if (made) {
    it->second.info.Index = index;
    it->second.wb = wb;
    MaxRow = std::max(MaxRow, index);
  }
  return it->second;
}

void WorkSheet::Place(std::shared_ptr<const Content> c) {
  RowAt(c->Row()).Cols[c->FirstCol()] = std::move(c);
}

void WorkSheet::Parse(std::string_view stream, std::vector<std::string>& warnings) {
  Rows.clear();
  Links.clear();
  MaxRow = 0;
  parsed = true;
  std::size_t pos = bs.Filepos;
  Record r;
  int depth = 0;  // BOF .. EOF nesting: charts embedded in the sheet have their own substreams
  bool ended = false;
  while (!ended && NextRecord(stream, pos, r)) {
    Bytes in(r.body);
    std::uint16_t row = 0, col = 0;
    if (r.body.size() >= 4) {
      row = in.U16();
      col = in.U16();
    }
    switch (r.id) {
      case kBof:
        ++depth;
        break;
      case kEof:
        ended = --depth <= 0;
        break;
      case kNumber: {
        std::uint16_t xf = in.U16();
        Place(std::make_shared<NumberCol>(row, col, xf, in.F64()));
        break;
      }
      case kRk: {
        XfRk v;
        v.Index = in.U16();
        v.Rk.v = in.U32();
        Place(std::make_shared<RkCol>(row, col, v));
        break;
      }
      case kMulRk: {
        std::size_t n = r.body.size() >= 6 ? (r.body.size() - 6) / 6 : 0;
        std::vector<XfRk> v(n);
        for (auto& x : v) {
          x.Index = in.U16();
          x.Rk.v = in.U32();
        }
        Place(std::make_shared<MulrkCol>(row, col, std::move(v)));
        break;
      }
      case kMulBlank: {
        std::size_t n = r.body.size() >= 6 ? (r.body.size() - 6) / 2 : 0;
        Place(std::make_shared<MulBlankCol>(row, col, n));
        break;
      }
      case kLabelSst: {
        (void)in.U16();
        Place(std::make_shared<LabelsstCol>(row, col, in.U32()));
        break;
      }
      case kLabel:
      case kRString: {
        (void)in.U16();
        std::size_t n = in.U16();
        Place(std::make_shared<TextCol>(row, col, wb->ReadText(in, n)));
        break;
      }
      case kBlank:
        Place(std::make_shared<TextCol>(row, col, ""));
        break;
      case kBoolErr: {
        (void)in.U16();
        std::uint8_t v = in.U8();
        bool error = in.U8() != 0;
        Place(std::make_shared<TextCol>(row, col, error ? ErrorText(v) : v ? "TRUE" : "FALSE"));
        break;
      }
      case kFormula:
        Place(std::make_shared<TextCol>(row, col, "FormulaCol"));
        break;
      case kRow: {
        Bytes ri(r.body);
        RowInfo info;
        info.Index = ri.U16();
        info.Fcell = ri.U16();
        info.Lcell = ri.U16();
        info.Height = ri.U16();
        info.Notused = ri.U16();
        info.Notused2 = ri.U16();
        info.Flags = ri.U32();
        RowAt(info.Index).info = info;
        break;
      }
      case kHlink:
        Links.push_back(ReadHyperLink(r.body));
        break;
      default:
        break;
    }
  }
  if (!ended) warnings.push_back("sheet " + Name + ": the stream ends before the sheet's end record");

  // A hyperlink replaces the text of its first column in every row of its range that holds cells, and
  // in its first row always.
  std::size_t budget = kMaxLinkRows;
  for (const auto& l : Links) {
    if (l.LastRowB < l.FirstRowB) continue;
    RowAt(l.FirstRowB);
    for (auto it = Rows.lower_bound(l.FirstRowB); it != Rows.end() && it->first <= l.LastRowB; ++it) {
      if (budget == 0) {
        warnings.push_back("sheet " + Name + ": too many hyperlinked rows; the rest keep their own texts");
        return;
      }
      --budget;
      it->second.Cols[l.FirstColB] = std::make_shared<HyperLinkCol>(it->first, l);
    }
  }
}

}  // namespace kv::lib::xls
