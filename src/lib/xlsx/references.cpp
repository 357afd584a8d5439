// A small scanner over formula texts that finds the cell, column and row references (with their sheet
// names) and lets them be rewritten; everything else is copied as it stands.
#include "lib/xlsx/references.h"

#include <algorithm>
#include <functional>

#include "lib/xlsx/cell_ref.h"

namespace kv::lib::xlsx {

namespace {

// Rewrites the references inside a formula text without parsing the formula as a whole. Rewrite
// walks the text once, copies strings, bracketed parts, function names and error literals, and
// hands each range it recognises to a callback that returns new text, or none to keep the old.
// MoveFormula and TranslateFormula supply such callbacks, built on ShiftRange and TranslateEnd,
// while MoveRange and MoveRangeList take bare ranges through ParseRange. Range shifts end in
// MoveSpan, so formulas and range lists agree on what an insertion or a removal does. Nothing is
// kept between calls.
constexpr std::string_view kRefError = "#REF!";

// One end of a range: a cell (column and row), a whole column (row 0) or a whole row (column 0).
struct End {
  int col = 0, row = 0;
  // The $ marks do not matter to ShiftRange, which moves both kinds alike. TranslateEnd leaves a
  // marked half where it is, and EndText writes the marks back.
  bool abs_col = false, abs_row = false;
};
struct Range {
  End a, b;
  // For a single cell b is a copy of a, so this flag is what tells "B2" from "B2:B2" when the
  // range is written out again.
  bool pair = false;  // written as a:b
};

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Bytes from 0x80 up count as word characters, so a UTF-8 sheet name stays in one piece; the cast
// is needed because char may be signed. The $ belongs here too, so that "$A$1" is scanned as one
// word.
bool IsWordChar(char c) {
  return IsAsciiLetter(c) || IsDigit(c) || c == '_' || c == '.' || c == '$' || c == '\\' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Reads an optional $, letters, an optional $ and digits, and has to use up the whole text, so
// "A1x" is refused rather than half matched. "$B$12" gives column 2 and row 12 with both marks
// set, "B" gives column 2 and row 0.
std::optional<End> ParseEnd(std::string_view s) {
  End e;
  std::size_t i = 0;
  if (i < s.size() && s[i] == '$') e.abs_col = true, ++i;
  std::size_t letters = i;
  while (i < s.size() && IsAsciiLetter(s[i])) ++i;
  std::string_view col = s.substr(letters, i - letters);
  if (i < s.size() && s[i] == '$') e.abs_row = true, ++i;
  std::string_view row = s.substr(i);
  if (col.empty() && e.abs_row) return std::nullopt;  // "$$1"
  if (col.empty()) {
    // "$5" is a row whose $ came first.
    e.abs_row = e.abs_col;
    e.abs_col = false;
  }
  if (row.empty() && e.abs_row) return std::nullopt;  // "A$"
  for (char c : row) {
    if (!IsDigit(c)) return std::nullopt;
  }
  if (col.empty() && row.empty()) return std::nullopt;
  if (!col.empty()) {
    // Keeps names apart from cells: "Table1" has five letters before its digit and stays a name.
    if (col.size() > 3) return std::nullopt;
    auto n = ParseColumn(col);
    if (!n) return std::nullopt;
    e.col = *n;
  }
  if (!row.empty()) {
    // At most seven digits reach std::stoi, so it cannot overflow; the largest, 9999999, is then
    // refused by the kMaxRows check.
    if (row.size() > 7 || row.front() == '0') return std::nullopt;
    e.row = std::stoi(std::string(row));
    if (e.row > kMaxRows) return std::nullopt;
  }
  return e;
}

bool IsCell(const End& e) { return e.col && e.row; }
// Both ends must have the same halves present, which refuses mixtures such as "A1:B" or "A:3".
bool SameKind(const End& a, const End& b) {
  return (a.col != 0) == (b.col != 0) && (a.row != 0) == (b.row != 0);
}

std::string EndText(const End& e) {
  std::string out;
  if (e.col) out += (e.abs_col ? "$" : "") + ColumnLetters(e.col);
  if (e.row) out += (e.abs_row ? "$" : "") + std::to_string(e.row);
  return out;
}

std::string RangeText(const Range& r) { return r.pair ? EndText(r.a) + ":" + EndText(r.b) : EndText(r.a); }

// A range as the whole text: "A1", "A1:B2", "A:B" or "1:2".
std::optional<Range> ParseRange(std::string_view s) {
  auto colon = s.find(':');
  if (colon == std::string_view::npos) {
    auto a = ParseEnd(s);
    // Without a colon only a full cell counts, as a lone "A" may be a name and a lone "5" is a
    // number.
    if (!a || !IsCell(*a)) return std::nullopt;
    return Range{*a, *a, false};
  }
  auto a = ParseEnd(s.substr(0, colon));
  auto b = ParseEnd(s.substr(colon + 1));
  if (!a || !b || !SameKind(*a, *b)) return std::nullopt;
  return Range{*a, *b, true};
}

// The range after the shift; none when it was removed.
std::optional<Range> ShiftRange(Range r, const Shift& shift) {
  bool rows = shift.axis == Shift::Axis::kRow;
  int& a = rows ? r.a.row : r.a.col;
  int& b = rows ? r.b.row : r.b.col;
  if (a == 0) return r;  // whole columns under a row shift, whole rows under a column shift
  // The ends may be written in either order, but MoveSpan expects first <= last. The results go
  // back to the ends they came from: removing row 4 turns "B6:B2" into "B5:B2".
  bool swapped = a > b;
  int lo = swapped ? b : a, hi = swapped ? a : b;
  auto span = MoveSpan(lo, hi, shift);
  if (!span) return std::nullopt;
  (swapped ? b : a) = span->first;
  (swapped ? a : b) = span->second;
  if (!r.pair) r.b = r.a;
  return r;
}

// A false return can leave the end half moved, with the column changed and the row not. The caller
// must then give up the range, as TranslateFormula does by writing "#REF!".
bool TranslateEnd(End& e, int rows, int cols) {
  if (e.col && !e.abs_col) {
    e.col += cols;
    if (e.col < 1 || e.col > kMaxColumns) return false;
  }
  if (e.row && !e.abs_row) {
    e.row += rows;
    if (e.row < 1 || e.row > kMaxRows) return false;
  }
  return true;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

struct Qualifier {
  std::optional<std::string> sheet;  // the sheet name as meant (quotes undone)
  bool external = false;             // the sheet of another workbook
};
// Gives the replacement of a reference (text without its sheet name) or none to keep it.
using RefFn = std::function<std::optional<std::string>(const Qualifier&, const Range&)>;

std::string Rewrite(std::string_view f, const RefFn& fn) {
  std::string out;
  out.reserve(f.size());
  std::size_t i = 0, n = f.size();
  // Set when a sheet name directly follows a closing bracket, as in "[1]Data!A3", and cleared once
  // that name is handled, so a later "Data!A3" counts as this workbook's own.
  bool external_next = false;
  // A reference (or a word that is none) at i, with its qualifier already taken.
  auto reference = [&](const Qualifier& q, std::string_view prefix) {
    std::size_t j = i;
    while (j < n && IsWordChar(f[j])) ++j;
    std::string_view first = f.substr(i, j - i);
    std::optional<Range> range;
    std::size_t end = j;
    if (j < n && f[j] == ':') {
      std::size_t k = j + 1;
      while (k < n && IsWordChar(f[k])) ++k;
      auto a = ParseEnd(first);
      auto b = ParseEnd(f.substr(j + 1, k - j - 1));
      // A right side followed by "(" is a function: in "A1:LOG10(5)" the pair is refused and A1
      // alone is taken below.
      if (a && b && SameKind(*a, *b) && (k >= n || f[k] != '(')) {
        range = Range{*a, *b, true};
        end = k;
      }
    }
    // "LOG10(" reads like column LOG, row 10; the parenthesis is what marks it as a function.
    if (!range && !(j < n && f[j] == '(')) {
      auto a = ParseEnd(first);
      if (a && IsCell(*a)) range = Range{*a, *a, false};
    }
    std::optional<std::string> replaced;
    if (range) replaced = fn(q, *range);
    // A lost reference loses its sheet name as well: "Data!B2*2" becomes "#REF!*2", not
    // "Data!#REF!*2".
    if (replaced && *replaced == kRefError) {
      out += kRefError;
    } else {
      out += prefix;
      out += replaced ? *replaced : std::string(f.substr(i, end - i));
    }
    // Without a range only the first word is used up, so the text after it, such as the second
    // half of a refused pair, is scanned on its own.
    i = range ? end : j;
  };
  while (i < n) {
    char c = f[i];
    if (c == '"') {
      std::size_t j = i + 1;
      while (j < n) {
        if (f[j] == '"' && j + 1 < n && f[j + 1] == '"')
          j += 2;
        else if (f[j] == '"')
          break;
        else
          ++j;
      }
      j = std::min(n, j + 1);
      out += f.substr(i, j - i);
      i = j;
      continue;
    }
    if (c == '[') {
      std::size_t j = i;
      int depth = 0;
      // Counting the depth takes nested brackets such as "Table1[[#All],[Total]]" as one piece, so
      // column titles that look like cells are not rewritten.
      do {
        if (f[j] == '[') ++depth;
        if (f[j] == ']') --depth;
        ++j;
      } while (j < n && depth > 0);
      out += f.substr(i, j - i);
      i = j;
      external_next = i < n && (IsWordChar(f[i]) || f[i] == '\'');
      continue;
    }
    if (c == '\'') {
      std::size_t j = i + 1;
      std::string name;
      while (j < n) {
        if (f[j] == '\'' && j + 1 < n && f[j + 1] == '\'')
          name += '\'', j += 2;
        else if (f[j] == '\'')
          break;
        else
          name += f[j++];
      }
      if (j < n && j + 1 < n && f[j + 1] == '!') {
        std::string prefix(f.substr(i, j + 2 - i));
        i = j + 2;
        reference(Qualifier{name, external_next}, prefix);
      } else {
        j = std::min(n, j + 1);
        out += f.substr(i, j - i);
        i = j;
      }
      external_next = false;
      continue;
    }
    if (IsWordChar(c)) {
      std::size_t j = i;
      while (j < n && IsWordChar(f[j])) ++j;
      // The # was copied as an ordinary character just before. Without this test the REF of
      // "#REF!" would be taken for a sheet name because of its "!".
      bool error_literal = !out.empty() && out.back() == '#';
      if (j < n && f[j] == '!' && !error_literal) {
        std::string prefix(f.substr(i, j + 1 - i));
        std::string name(f.substr(i, j - i));
        i = j + 1;
        reference(Qualifier{name, external_next}, prefix);
      } else if (error_literal || (j < n && f[j] == '(')) {
        out += f.substr(i, j - i);
        i = j;
      } else {
        reference(Qualifier{std::nullopt, external_next}, "");
      }
      external_next = false;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

}  // namespace

// An insertion at 3 turns 1-5 into 1-6 and 3-5 into 4-6, and leaves 1-2 alone. Removing 2 turns
// 2-4 into 2-3: first stays, as the next line moves into its place. A span pushed past the sheet's
// end is cut there, or gone when its first line falls off.
std::optional<std::pair<int, int>> MoveSpan(int first, int last, const Shift& shift) {
  int max = shift.axis == Shift::Axis::kRow ? kMaxRows : kMaxColumns;
  if (shift.delta > 0) {
    if (first >= shift.at) ++first;
    if (last >= shift.at) ++last;
    if (first > max) return std::nullopt;
    return std::pair{first, std::min(last, max)};
  }
  if (first == shift.at && last == shift.at) return std::nullopt;
  if (first > shift.at) --first;
  if (last >= shift.at) --last;
  return std::pair{first, last};
}

int MoveLine(int line, const Shift& shift) {
  int max = shift.axis == Shift::Axis::kRow ? kMaxRows : kMaxColumns;
  if (shift.at > line) return line;
  return std::clamp(line + (shift.delta > 0 ? 1 : -1), 0, max);
}

std::optional<SheetRange> ParseSheetRange(std::string_view text) {
  auto bang = text.rfind('!');
  if (bang == std::string_view::npos || bang == 0) return std::nullopt;
  std::string_view name = text.substr(0, bang);
  SheetRange out;
  if (name.front() == '\'') {
    if (name.size() < 2 || name.back() != '\'') return std::nullopt;
    for (std::size_t i = 1; i + 1 < name.size(); ++i) {
      if (name[i] == '\'' && name[i + 1] == '\'') ++i;
      out.sheet += name[i];
    }
  } else {
    for (char c : name) {
      if (!IsWordChar(c) || c == '$') return std::nullopt;
    }
    out.sheet = name;
  }
  auto r = ParseRange(text.substr(bang + 1));
  if (!r || !IsCell(r->a) || !IsCell(r->b)) return std::nullopt;
  out.first_col = std::min(r->a.col, r->b.col);
  out.last_col = std::max(r->a.col, r->b.col);
  out.first_row = std::min(r->a.row, r->b.row);
  out.last_row = std::max(r->a.row, r->b.row);
  return out;
}

std::optional<std::string> MoveRange(std::string_view range, const Shift& shift) {
  auto r = ParseRange(range);
  // Text that is no range comes back unchanged, so none can only mean that the range was removed.
  if (!r) return std::string(range);
  auto moved = ShiftRange(*r, shift);
  if (!moved) return std::nullopt;
  return RangeText(*moved);
}

std::string MoveRangeList(std::string_view list, const Shift& shift) {
  std::string out;
  std::size_t i = 0;
  while (i < list.size()) {
    if (list[i] == ' ') {
      ++i;
      continue;
    }
    auto end = list.find(' ', i);
    if (end == std::string_view::npos) end = list.size();
    if (auto moved = MoveRange(list.substr(i, end - i), shift)) out += (out.empty() ? "" : " ") + *moved;
    i = end;
  }
  return out;
}

std::string MoveFormula(std::string_view formula, std::string_view moved_sheet, bool on_moved_sheet,
                        const Shift& shift) {
  return Rewrite(formula, [&](const Qualifier& q, const Range& r) -> std::optional<std::string> {
    if (q.external) return std::nullopt;
    // A named sheet decides by itself; on_moved_sheet matters only for references without a name.
    bool moves = q.sheet ? EqualNoCase(*q.sheet, moved_sheet) : on_moved_sheet;
    if (!moves) return std::nullopt;
    auto moved = ShiftRange(r, shift);
    return moved ? RangeText(*moved) : std::string(kRefError);
  });
}

std::string TranslateFormula(std::string_view formula, int rows, int cols) {
  return Rewrite(formula, [&](const Qualifier& q, Range r) -> std::optional<std::string> {
    if (q.external) return std::nullopt;
    if (!TranslateEnd(r.a, rows, cols) || !TranslateEnd(r.b, rows, cols)) return std::string(kRefError);
    return RangeText(r);
  });
}

}  // namespace kv::lib::xlsx
