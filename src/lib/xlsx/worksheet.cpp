// Sheet part reading and writing, and the row and column moves.
#include "lib/xlsx/worksheet.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "lib/xlsx/xml_util.h"

namespace kv::lib::xlsx {

namespace {

// Keeps a sheet as its XML document plus cells and column ranges lifted out of it into sorted maps
// and a list. Load fills both, edits touch the lifted data, and Serialize empties the matching
// elements and writes them again, so the rest of the XML survives as read. A row or column move
// takes several calls: UnshareFormulas must come before MoveReferences, which rewrites formulas
// and ranges, while ShiftCells moves the cells and widths themselves. String cells get their
// numbers from a SharedStringTable, which is serialized after the sheets that use it.
constexpr std::string_view kEmptySheet =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
    R"(<sheetData/></worksheet>)";

// Children of a worksheet that may come before <cols> and <sheetData>.
constexpr std::string_view kBeforeCols[] = {"sheetPr", "dimension", "sheetViews", "sheetFormatPr"};

// The text of a string item: its <t>, or the <t> of every run (phonetic runs left out).
std::string ItemText(const pugi::xml_node& item) {
  std::string out;
  for (auto c : item.children()) {
    // Names other than "t" and "r" fall through, which is how a phonetic run's text stays out of
    // the result.
    if (c.type() != pugi::node_element) continue;
    auto name = LocalName(c);
    if (name == "t") {
      out += c.text().get();
    } else if (name == "r") {
      if (auto t = Child(c, "t")) out += t.text().get();
    }
  }
  return DecodeEscapes(out);
}

// Keeps the attributes this code does not interpret, in their order, so that they can be written
// back. Names in `skip` are left out because the caller stores or recomputes them; they are
// compared with any prefix included.
Attributes OtherAttributes(const pugi::xml_node& n, std::initializer_list<std::string_view> skip) {
  Attributes out;
  for (auto a : n.attributes()) {
    std::string_view name = a.name();
    if (std::find(skip.begin(), skip.end(), name) != skip.end()) continue;
    out.emplace_back(a.name(), a.value());
  }
  return out;
}

std::string FormatWidth(double w) {
  // Fifteen significant digits print 14.5 as "14.5" and 20 as "20", and the longest such text fits
  // the buffer.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.15g", w);
  return buf;
}

// Replaces the value in place when the name exists; appending a second one would make the element
// ill formed.
void SetAttr(Attributes& attrs, const std::string& name, const std::string& value) {
  for (auto& [k, v] : attrs) {
    if (k == name) {
      v = value;
      return;
    }
  }
  attrs.emplace_back(name, value);
}

}  // namespace

// Returns the position the text has in the written table. Adding "a", "b", "a" gives 0, 1, 0, with
// refs_ at 3 and two entries in list_: the later count and uniqueCount. The -1 marks an entry that
// has no read item behind it.
std::size_t SharedStringTable::Add(const std::string& text) {
  ++refs_;
  auto [it, added] = index_.emplace(text, list_.size());
  if (added) list_.emplace_back(text, -1);
  return it->second;
}

// The counterpart of Add for an item that came from the file, keyed by its old index so that
// formatting inside the item survives. Its text stays empty because Serialize copies the item
// itself. A new text equal to a read one still gets its own entry, since the two maps are
// separate.
std::size_t SharedStringTable::AddRead(int index) {
  ++refs_;
  auto [it, added] = read_index_.emplace(index, list_.size());
  if (added) list_.emplace_back(std::string(), index);
  return it->second;
}

namespace {

// The copy of a read item takes the names of the table it goes into, which declares the namespace as the
// default one.
void DropPrefixes(pugi::xml_node n) {
  if (n.type() != pugi::node_element) return;
  // The local name is copied first, because LocalName looks into the node's own name, which
  // set_name replaces.
  std::string local(LocalName(n));
  if (local != n.name()) n.set_name(local.c_str());
  for (auto c : n.children()) DropPrefixes(c);
}

}  // namespace

// Writes the entries in list_ order, which must match the positions already handed out to cells.
// So this runs after the last sheet has been serialized.
std::string SharedStringTable::Serialize() const {
  pugi::xml_document doc;
  auto root = doc.append_child("sst");
  root.append_attribute("xmlns") = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  root.append_attribute("count") = static_cast<unsigned long long>(refs_);
  root.append_attribute("uniqueCount") = static_cast<unsigned long long>(list_.size());
  for (const auto& [s, read] : list_) {
    // The nodes are handles into the document the items were read from, which has to be alive
    // here. An index out of range falls through and writes an empty item, so the positions after
    // it do not slip.
    if (read >= 0 && read_ && static_cast<std::size_t>(read) < read_->size()) {
      DropPrefixes(root.append_copy((*read_)[read]));
      continue;
    }
    auto t = root.append_child("si").append_child("t");
    std::string text = EncodeEscapes(s);
    // Readers may trim outer white space unless the element asks to keep it.
    if (!text.empty() && (text.front() == ' ' || text.back() == ' ' || text.find('\n') != std::string::npos ||
                          text.front() == '\t' || text.back() == '\t')) {
      t.append_attribute("xml:space") = "preserve";
    }
    t.text().set(text.c_str());
  }
  return SerializePart(doc);
}

Worksheet::Worksheet() : doc_(std::make_unique<pugi::xml_document>()) { ParsePart(*doc_, kEmptySheet); }
Worksheet::~Worksheet() = default;

// `shared` holds the texts of the shared string items by index, as ReadSharedStrings returns them.
// Text that does not parse is refused before any member changes, so the sheet keeps its earlier
// content.
Result<void> Worksheet::Load(std::string_view xml, const std::vector<std::string>& shared) {
  auto doc = std::make_unique<pugi::xml_document>();
  if (!ParsePart(*doc, xml) || !doc->document_element()) return Fail("not XML");
  auto root = doc->document_element();
  rows_.clear();
  cols_.clear();
  // Resetting the document invalidates the handles in inline_items_, so the two are cleared
  // together.
  inline_doc_.reset();
  inline_items_.clear();
  if (auto cols = Child(root, "cols")) {
    for (auto c : cols.children()) {
      if (c.type() != pugi::node_element || LocalName(c) != "col") continue;
      // Bad bounds are bent into a valid range: a missing or zero min becomes 1, and a max that is
      // missing or below min becomes min.
      int min = std::clamp(c.attribute("min").as_int(0), 1, kMaxColumns);
      int max = std::clamp(c.attribute("max").as_int(min), min, kMaxColumns);
      cols_.push_back({min, max, OtherAttributes(c, {"min", "max"})});
    }
  }
  int last_row = 0;
  for (auto r : Child(root, "sheetData").children()) {
    if (r.type() != pugi::node_element || LocalName(r) != "row") continue;
    // The row number is optional in the format; a row without one follows the row before it. Rows
    // outside the grid are skipped and do not move that count.
    int rn = r.attribute("r").as_int(last_row + 1);
    if (rn < 1 || rn > kMaxRows) continue;
    last_row = rn;
    Row& row = rows_[rn];
    // "r" is written from the map key and "spans" is a hint that edits would make wrong, so
    // neither is kept.
    row.attrs = OtherAttributes(r, {"r", "spans"});
    int last_col = 0;
    for (auto c : r.children()) {
      if (c.type() != pugi::node_element || LocalName(c) != "c") continue;
      // Like rows, cells may omit their address and then sit right of the previous one: after C1,
      // a cell without "r" is D1. Of a given address just the column is used; the enclosing row
      // decides the row.
      int col = last_col + 1;
      if (auto ra = c.attribute("r")) {
        auto ref = ParseCell(ra.value());
        if (!ref) continue;
        col = ref->col;
      }
      if (col < 1 || col > kMaxColumns) continue;
      last_col = col;
      Cell cell;
      cell.style = c.attribute("s").as_uint(0);
      std::string_view t = c.attribute("t").value();
      auto v = Child(c, "v");
      std::string vtext = v ? v.text().get() : "";
      if (auto f = Child(c, "f")) {
        // A present but empty <f> still sets the formula. That is how the dependents of a shared
        // formula look, and UnshareFormulas later finds them by their attributes.
        cell.formula = f.text().get();
        cell.formula_attrs = OtherAttributes(f, {});
      }
      if (t == "s") {
        char* end = nullptr;
        unsigned long idx = std::strtoul(vtext.c_str(), &end, 10);
        cell.type = Cell::Type::kString;
        // The test for v matters because strtoul turns an empty text into 0, which would show the
        // first shared string in a cell without a value. A bad index gives an empty text.
        cell.value = v && idx < shared.size() ? shared[idx] : "";
        // The index is remembered so that an unchanged cell is written from its original item,
        // with its runs, and not from the plain text.
        if (v && idx < shared.size()) cell.shared_item = static_cast<int>(idx);
      } else if (t == "inlineStr") {
        cell.type = Cell::Type::kString;
        cell.value = ItemText(Child(c, "is"));
        if (auto is = Child(c, "is")) {
          cell.inline_item = static_cast<int>(inline_items_.size());
          // The item is copied into a document of its own, since Serialize removes the children of
          // <sheetData> and would leave a handle into them dangling.
          inline_items_.push_back(inline_doc_.append_copy(is));
        }
      } else if (t == "str") {
        cell.type = Cell::Type::kString;
        cell.value = DecodeEscapes(vtext);
      } else if (t == "b") {
        cell.type = Cell::Type::kBool;
        cell.value = vtext == "1" || vtext == "true" ? "1" : "0";
        // A boolean cell without a value is an empty cell, not FALSE.
        if (!v) cell.type = Cell::Type::kEmpty;
      } else if (t == "e") {
        cell.type = Cell::Type::kError;
        cell.value = vtext;
      } else if (t == "d") {
        cell.type = v ? Cell::Type::kDate : Cell::Type::kEmpty;  // an ISO 8601 date text, shown as stored
        cell.value = vtext;
      } else if (v) {
        cell.type = Cell::Type::kNumber;
        // The number stays the text that was read, so saving an untouched cell cannot change its
        // digits.
        cell.value = vtext;
      }
      row.cells[col] = std::move(cell);
    }
  }
  // The new document replaces the old one last, when reading has succeeded.
  doc_ = std::move(doc);
  return {};
}

// Rebuilds <cols> and <sheetData> inside the kept document and registers string cells in
// `strings`. Old content is removed first, so a second call does not duplicate it, but every call
// adds to the table's counts; a save needs a fresh table.
std::string Worksheet::Serialize(SharedStringTable& strings) {
  auto root = doc_->document_element();
  // The used-range hint is dropped rather than kept stale; readers compute it.
  while (auto d = Child(root, "dimension")) root.remove_child(d);
  while (auto c = Child(root, "cols")) root.remove_child(c);
  auto data = Child(root, "sheetData");
  if (!data) {
    // The schema fixes the order of a worksheet's children, so a missing <sheetData> goes before
    // the first element that does not belong ahead of it. With sheetPr, sheetViews and mergeCells
    // present, it lands before mergeCells.
    pugi::xml_node before;
    for (auto c : root.children()) {
      if (c.type() != pugi::node_element) continue;
      auto name = LocalName(c);
      if (std::find(std::begin(kBeforeCols), std::end(kBeforeCols), name) == std::end(kBeforeCols)) {
        before = c;
        break;
      }
    }
    data = InsertChildBefore(root, "sheetData", before);
  }
  while (data.first_child()) data.remove_child(data.first_child());
  // No element is written for an empty list, as the schema wants at least one <col> in it.
  if (!cols_.empty()) {
    auto cols = InsertChildBefore(root, "cols", data);
    for (const auto& r : cols_) {
      auto c = AppendChild(cols, "col");
      c.append_attribute("min") = r.min;
      c.append_attribute("max") = r.max;
      for (const auto& [k, v] : r.attrs) c.append_attribute(k.c_str()) = v.c_str();
    }
  }
  for (const auto& [rn, row] : rows_) {
    auto r = AppendChild(data, "row");
    r.append_attribute("r") = rn;
    for (const auto& [k, v] : row.attrs) r.append_attribute(k.c_str()) = v.c_str();
    for (const auto& [col, cell] : row.cells) {
      auto c = AppendChild(r, "c");
      c.append_attribute("r") = CellName({col, rn}).c_str();
      // Style 0 is the default and is left out.
      if (cell.style) c.append_attribute("s") = cell.style;
      if (cell.formula) {
        // A text result of a formula is written in place as type "str", not through the shared
        // strings. A number needs no type.
        if (cell.type == Cell::Type::kString) c.append_attribute("t") = "str";
        if (cell.type == Cell::Type::kBool) c.append_attribute("t") = "b";
        if (cell.type == Cell::Type::kError) c.append_attribute("t") = "e";
        if (cell.type == Cell::Type::kDate) c.append_attribute("t") = "d";
        auto f = AppendChild(c, "f");
        for (const auto& [k, v] : cell.formula_attrs) f.append_attribute(k.c_str()) = v.c_str();
        if (!cell.formula->empty()) f.text().set(EncodeEscapes(*cell.formula).c_str());
        // After DropCachedResults the type is kEmpty, so the formula goes out without a <v> and a
        // reader has to compute it.
        if (cell.type != Cell::Type::kEmpty)
          AppendChild(c, "v").text().set(EncodeEscapes(cell.value).c_str());
        continue;
      }
      switch (cell.type) {
        case Cell::Type::kEmpty:
          break;
        case Cell::Type::kString:
          // The inline item wins over the shared table, so a cell read as inline text goes back
          // with its runs.
          if (cell.inline_item >= 0 && static_cast<std::size_t>(cell.inline_item) < inline_items_.size()) {
            c.append_attribute("t") = "inlineStr";
            c.append_copy(inline_items_[cell.inline_item]);
            break;
          }
          c.append_attribute("t") = "s";
          // A cell still tied to a read item reuses that item; otherwise its text is added. Either
          // way the <v> holds the position in the new table.
          AppendChild(c, "v").text().set(static_cast<unsigned long long>(
              cell.shared_item >= 0 ? strings.AddRead(cell.shared_item) : strings.Add(cell.value)));
          break;
        case Cell::Type::kDate:
          c.append_attribute("t") = "d";
          AppendChild(c, "v").text().set(cell.value.c_str());
          break;
        case Cell::Type::kNumber:
          AppendChild(c, "v").text().set(cell.value.c_str());
          break;
        case Cell::Type::kBool:
          c.append_attribute("t") = "b";
          AppendChild(c, "v").text().set(cell.value.c_str());
          break;
        case Cell::Type::kError:
          c.append_attribute("t") = "e";
          AppendChild(c, "v").text().set(cell.value.c_str());
          break;
      }
    }
  }
  return SerializePart(*doc_);
}

// Looks without creating: null means the row or the cell is not stored.
const Cell* Worksheet::Find(CellRef ref) const {
  auto r = rows_.find(ref.row);
  if (r == rows_.end()) return nullptr;
  auto c = r->second.cells.find(ref.col);
  return c == r->second.cells.end() ? nullptr : &c->second;
}

// Creates the row and the cell when they are absent, so it is meant for writing; reading through
// it would leave empty cells in the saved file. References should not be kept across ShiftCells,
// which builds new maps.
Cell& Worksheet::At(CellRef ref) { return rows_[ref.row].cells[ref.col]; }

// Moves the stored cells and column ranges, but not the text that refers to them, which is left to
// MoveReferences.
void Worksheet::ShiftCells(const Shift& shift) {
  if (shift.axis == Shift::Axis::kRow) {
    // A second map takes the moved rows because changing keys in place would collide: with an
    // insert at 2, row 2 becomes 3 while the old row 3 is still there. Rows for which MoveSpan
    // gives no place are dropped. Row attributes such as the height travel inside Row.
    std::map<int, Row> moved;
    for (auto& [rn, r] : rows_) {
      if (auto span = MoveSpan(rn, rn, shift); span && span->first == span->second)
        moved.emplace(span->first, std::move(r));
    }
    rows_ = std::move(moved);
    return;
  }
  for (auto& [rn, r] : rows_) {
    std::map<int, Cell> moved;
    for (auto& [cn, c] : r.cells) {
      if (auto span = MoveSpan(cn, cn, shift); span && span->first == span->second)
        moved.emplace(span->first, std::move(c));
    }
    r.cells = std::move(moved);
  }
  // Widths belong to columns, so they move here as well. A range that is partly removed shrinks,
  // and one that is wholly removed is not carried over.
  std::vector<ColumnRange> ranges;
  for (auto& r : cols_) {
    if (auto span = MoveSpan(r.min, r.max, shift))
      ranges.push_back({span->first, span->second, std::move(r.attrs)});
  }
  cols_ = std::move(ranges);
}

namespace {

// Stores the moved value, or removes the element n itself when there is none. Callers loop over a
// list taken by Children, so the removal does not disturb their iteration.
void SetOrRemove(pugi::xml_node n, const char* attr, const std::optional<std::string>& value) {
  if (value)
    n.attribute(attr).set_value(value->c_str());
  else
    n.parent().remove_child(n);
}

// The children of `parent` named `local`, taken before any is removed.
std::vector<pugi::xml_node> Children(const pugi::xml_node& parent, std::string_view local) {
  std::vector<pugi::xml_node> out;
  for (auto c : parent.children()) {
    if (c.type() == pugi::node_element && LocalName(c) == local) out.push_back(c);
  }
  return out;
}

// Brings the optional count attribute in line with the children left, then removes a list that has
// none.
void Recount(pugi::xml_node list, std::string_view local) {
  if (!list) return;
  if (auto count = list.attribute("count"))
    count.set_value(static_cast<unsigned long long>(Children(list, local).size()));
  if (Children(list, local).empty()) list.parent().remove_child(list);
}

// A merged range must hold more than one cell.
std::optional<std::string> MoveMerge(std::string_view ref, const Shift& shift) {
  auto moved = MoveRange(ref, shift);
  if (moved && moved->find(':') != std::string::npos) {
    auto colon = moved->find(':');
    // A merge such as A1:B1 can shrink to A1:A1 when a column goes; a single cell is not a merge.
    if (moved->substr(0, colon) == moved->substr(colon + 1)) return std::nullopt;
  }
  return moved;
}

// The formula texts (elements named `local`) under n. Formulas of conditional formats and validations
// are written as seen from the first cell of their ranges, `anchor`; when that cell's row or column goes,
// they are first moved to the next cell, which becomes the first one.
void MoveFormulaTexts(pugi::xml_node n, std::initializer_list<std::string_view> locals,
                      std::string_view moved, bool is_moved, const Shift& shift,
                      std::optional<CellRef> anchor = std::nullopt) {
  // Example: the range starts at A3 with the formula B3>0 and row 3 is removed. Translating by one
  // row gives B4>0, and the move turns that into B3>0 for the new first cell. Without the first
  // step the reference would point at the removed row and become #REF!.
  int rows = 0, cols = 0;
  if (is_moved && anchor && shift.delta < 0) {
    bool by_rows = shift.axis == Shift::Axis::kRow;
    if ((by_rows ? anchor->row : anchor->col) == shift.at) (by_rows ? rows : cols) = 1;
  }
  for (auto c : n.children()) {
    if (c.type() != pugi::node_element) continue;
    auto name = LocalName(c);
    if (std::find(locals.begin(), locals.end(), name) != locals.end()) {
      std::string text = c.text().get();
      if (rows || cols) text = TranslateFormula(text, rows, cols);
      c.text().set(MoveFormula(text, moved, is_moved, shift).c_str());
    } else {
      MoveFormulaTexts(c, locals, moved, is_moved, shift, anchor);
    }
  }
}

// The first cell of the first range of a range list.
std::optional<CellRef> FirstCell(std::string_view list) {
  // From "B2:C5 E1" this takes "B2:C5" and then B2; without a space or a colon the whole text is
  // used.
  auto first = list.substr(0, list.find(' '));
  auto cell = ParseCell(first.substr(0, first.find(':')));
  if (!cell) return std::nullopt;
  return *cell;
}

// The ranges (elements named "sqref") under n; an extension entry left without any goes.
void MoveExtensionRanges(pugi::xml_node n, const Shift& shift) {
  for (auto c : Children(n, "sqref")) {
    std::string moved = MoveRangeList(c.text().get(), shift);
    if (moved.empty()) {
      // The entry n has been removed from its parent, so nothing under it may be touched after
      // this.
      n.parent().remove_child(n);
      return;
    }
    c.text().set(moved.c_str());
  }
  for (auto c = n.first_child(); c;) {
    // The next sibling is taken first, because the call may remove c.
    auto next = c.next_sibling();
    if (c.type() == pugi::node_element) MoveExtensionRanges(c, shift);
    c = next;
  }
}

// A top-left cell (of the view or of its lower right pane) stays on the row and column it showed: one
// inserted at its own place shows in it, one removed there makes the next one take it.
std::string MoveTopLeft(std::string_view cell, const Shift& shift) {
  auto ref = ParseCell(cell);
  if (!ref) return std::string(cell);
  int& at = shift.axis == Shift::Axis::kRow ? ref->row : ref->col;
  at = MoveLine(at - 1, shift) + 1;
  return CellName(*ref);
}

// Manual page breaks (each after row or column `id`) follow the rows or columns before them; one left
// before the first row or column, or on another break, goes.
void MoveBreaks(pugi::xml_node root, const Shift& shift) {
  for (auto list : Children(root, shift.axis == Shift::Axis::kRow ? "rowBreaks" : "colBreaks")) {
    std::vector<int> seen;
    for (auto brk : Children(list, "brk")) {
      int id = MoveLine(brk.attribute("id").as_int(0), shift);
      // Two breaks can meet: with breaks after rows 4 and 5, removing row 5 puts both after row 4,
      // and the second is dropped.
      if (id <= 0 || std::find(seen.begin(), seen.end(), id) != seen.end()) {
        list.remove_child(brk);
        continue;
      }
      seen.push_back(id);
      if (auto a = brk.attribute("id")) a.set_value(id);
    }
    auto left = Children(list, "brk");
    if (left.empty()) {
      root.remove_child(list);
      continue;
    }
    if (auto a = list.attribute("count")) a.set_value(static_cast<unsigned long long>(left.size()));
    if (auto a = list.attribute("manualBreakCount")) {
      unsigned long long manual = 0;
      // The manual count is taken again from the breaks that are left, since a removed one may
      // have been of either kind.
      for (auto b : left) manual += b.attribute("man").as_bool(false);
      a.set_value(manual);
    }
  }
}

// The view's top-left cell and its pane. A frozen split (a count of rows or columns) is a line that follows
// the rows or columns before it; when no split is left the view has one pane again. A split that is not
// frozen is a distance on the screen and stays.
void MovePane(pugi::xml_node view, const Shift& shift) {
  if (auto a = view.attribute("topLeftCell")) a.set_value(MoveTopLeft(a.value(), shift).c_str());
  auto pane = Child(view, "pane");
  if (!pane) return;
  if (auto a = pane.attribute("topLeftCell")) a.set_value(MoveTopLeft(a.value(), shift).c_str());
  std::string_view state = pane.attribute("state").value();
  if (state != "frozen" && state != "frozenSplit") return;
  const char* name = shift.axis == Shift::Axis::kRow ? "ySplit" : "xSplit";
  auto split = pane.attribute(name);
  if (!split) return;
  // A frozen split is a whole number of lines but may be written as a decimal, so it is read as a
  // double first. Freezing two rows and removing row 1 leaves one.
  int line = MoveLine(static_cast<int>(split.as_double(0)), shift);
  if (line > 0) {
    split.set_value(line);
    return;
  }
  // The attribute goes before the remaining splits are read, so that this axis counts as unsplit
  // below.
  pane.remove_attribute(split);
  // With one split left the panes are the top left one and the lower (rows frozen) or the right one
  // (columns frozen); with none, the top left one alone.
  bool rows = pane.attribute("ySplit").as_double(0) > 0, cols = pane.attribute("xSplit").as_double(0) > 0;
  const char* kept = rows ? "bottomLeft" : cols ? "topRight" : "topLeft";
  for (auto sel : Children(view, "selection")) {
    std::string_view p = sel.attribute("pane").value();
    // A selection must not name a pane that is gone. With one row and one column frozen, removing
    // row 1 leaves the top left and top right panes. An empty name means the top left one.
    if (!p.empty() && p != "topLeft" && p != kept) view.remove_child(sel);
  }
  if (!rows && !cols) {
    view.remove_child(pane);
    return;
  }
  if (auto a = pane.attribute("activePane")) a.set_value(kept);
}

}  // namespace

// Rewrites references to the cells of the sheet `moved`. It is meant for each sheet of the
// workbook: is_moved tells whether this is the sheet whose cells move, and for the others just the
// formula texts and link targets change. Shared formulas must have been written out before, since
// a dependent has no text to rewrite.
void Worksheet::MoveReferences(std::string_view moved, bool is_moved, const Shift& shift) {
  for (auto& [rn, r] : rows_) {
    for (auto& [cn, c] : r.cells) {
      if (!c.formula) continue;
      *c.formula = MoveFormula(*c.formula, moved, is_moved, shift);
      if (!is_moved) continue;
      bool array = false;
      for (const auto& [k, v] : c.formula_attrs) array = array || (k == "t" && v == "array");
      for (auto& [k, v] : c.formula_attrs) {
        // An array formula also names the range it fills, which follows the move; if that range is
        // gone, the cell itself is used.
        if (array && k == "ref") v = MoveRange(v, shift).value_or(CellName({cn, rn}));
      }
    }
  }
  auto root = doc_->document_element();
  for (auto list : Children(root, "hyperlinks")) {
    for (auto h : Children(list, "hyperlink")) {
      if (auto loc = h.attribute("location"))
        loc.set_value(MoveFormula(loc.value(), moved, is_moved, shift).c_str());
      // The link's own range belongs to this sheet, while its target may be on another one, so the
      // target is rewritten in both cases.
      if (is_moved) SetOrRemove(h, "ref", MoveRange(h.attribute("ref").value(), shift));
    }
    if (Children(list, "hyperlink").empty()) root.remove_child(list);
  }
  for (auto cf : Children(root, "conditionalFormatting")) {
    // The formulas come before the ranges because their anchor is the first cell of the range as
    // it was before the move.
    MoveFormulaTexts(cf, {"formula"}, moved, is_moved, shift, FirstCell(cf.attribute("sqref").value()));
    if (!is_moved) continue;
    std::string ranges = MoveRangeList(cf.attribute("sqref").value(), shift);
    if (ranges.empty())
      root.remove_child(cf);
    else
      cf.attribute("sqref").set_value(ranges.c_str());
  }
  for (auto list : Children(root, "dataValidations")) {
    // This is a separate loop so that validations on other sheets get their formulas rewritten
    // too, and so that the old range is still there to give the anchor.
    for (auto dv : Children(list, "dataValidation")) {
      MoveFormulaTexts(dv, {"formula1", "formula2"}, moved, is_moved, shift,
                       FirstCell(dv.attribute("sqref").value()));
    }
    if (!is_moved) continue;
    for (auto dv : Children(list, "dataValidation")) {
      std::string ranges = MoveRangeList(dv.attribute("sqref").value(), shift);
      if (ranges.empty())
        list.remove_child(dv);
      else
        dv.attribute("sqref").set_value(ranges.c_str());
    }
    Recount(list, "dataValidation");
  }
  for (auto ext : Children(root, "extLst")) {
    MoveFormulaTexts(ext, {"f"}, moved, is_moved, shift);
    if (is_moved) MoveExtensionRanges(ext, shift);
  }
  // What follows holds positions on this sheet alone, without formulas, so a move on another sheet
  // does not affect it.
  if (!is_moved) return;
  for (auto list : Children(root, "mergeCells")) {
    for (auto m : Children(list, "mergeCell"))
      SetOrRemove(m, "ref", MoveMerge(m.attribute("ref").value(), shift));
    Recount(list, "mergeCell");
  }
  for (auto filter : Children(root, "autoFilter")) {
    std::string old_ref = filter.attribute("ref").value();
    auto ref = MoveRange(old_ref, shift);
    if (!ref) {
      root.remove_child(filter);
      continue;
    }
    filter.attribute("ref").set_value(ref->c_str());
    if (shift.axis != Shift::Axis::kColumn) continue;
    // Filter columns count from the range's first column.
    auto first = ParseCell(old_ref.substr(0, old_ref.find(':')));
    if (!first) continue;
    for (auto fc : Children(filter, "filterColumn")) {
      // Example: the filter covers B1:E10 and colId 2 means column D. Removing column C makes D
      // column 3 while the range still starts at 2, so the new colId is 1.
      int col = first->col + fc.attribute("colId").as_int(0);
      auto span = MoveSpan(col, col, shift);
      auto new_first = MoveSpan(first->col, first->col, shift);
      // When the first column itself is removed, its right neighbour takes its number, so the old
      // number remains the base.
      int base = new_first ? new_first->first : first->col;
      if (!span || span->first != span->second)
        filter.remove_child(fc);
      else
        fc.attribute("colId").set_value(span->first - base);
    }
  }
  MoveBreaks(root, shift);
  for (auto views : Children(root, "sheetViews")) {
    for (auto view : Children(views, "sheetView")) {
      MovePane(view, shift);
      // The selections are listed after MovePane, which may have removed some. A selection whose
      // cells are gone falls back to A1, so the attribute stays valid.
      for (auto sel : Children(view, "selection")) {
        if (auto a = sel.attribute("activeCell"))
          a.set_value(MoveRange(a.value(), shift).value_or("A1").c_str());
        if (auto q = sel.attribute("sqref")) {
          std::string list = MoveRangeList(q.value(), shift);
          q.set_value(list.empty() ? "A1" : list.c_str());
        }
      }
    }
  }
}

// Gives the cells of a shared formula their own text. Only the first cell of a group stores the
// formula; the others hold an index and an offset implied by their position. This must run before
// cells move, because the offset is taken from current positions.
void Worksheet::UnshareFormulas() {
  struct Master {
    CellRef at;
    std::string text;
  };
  std::map<std::string, Master> masters;
  auto shared_index = [](const Cell& c) -> std::optional<std::string> {
    bool shared = false;
    std::string si;
    for (const auto& [k, v] : c.formula_attrs) {
      if (k == "t" && v == "shared") shared = true;
      if (k == "si") si = v;
    }
    if (!shared || !c.formula) return std::nullopt;
    return si;
  };
  for (auto& [rn, r] : rows_) {
    for (auto& [cn, c] : r.cells) {
      auto si = shared_index(c);
      // The masters are gathered in a pass of their own, so a dependent met before its master
      // still finds it. If two cells carry text for one index, the first in row order serves.
      if (si && !c.formula->empty()) masters.emplace(*si, Master{{cn, rn}, *c.formula});
    }
  }
  for (auto& [rn, r] : rows_) {
    for (auto& [cn, c] : r.cells) {
      auto si = shared_index(c);
      if (!si) continue;
      auto m = masters.find(*si);
      // A dependent whose master is not found keeps its attributes and is written back as read.
      if (m == masters.end()) continue;
      if (c.formula->empty())
        *c.formula = TranslateFormula(m->second.text, rn - m->second.at.row, cn - m->second.at.col);
      std::erase_if(c.formula_attrs,
                    [](const auto& a) { return a.first == "t" || a.first == "si" || a.first == "ref"; });
    }
  }
}

// Takes a table out of the sheet's list by its relationship id.
void Worksheet::RemoveTablePart(std::string_view rel_id) {
  auto root = doc_->document_element();
  for (auto list : Children(root, "tableParts")) {
    for (auto t : Children(list, "tablePart")) {
      bool match = false;
      for (auto a : t.attributes()) {
        std::string_view name = a.name();
        // The id attribute lives in the relationships namespace, whose prefix the file chooses, so
        // any prefix before ":id" is accepted.
        match = match || ((name == "id" || name.ends_with(":id")) && rel_id == a.value());
      }
      if (match) list.remove_child(t);
    }
    Recount(list, "tablePart");
  }
}

// Leaves the formulas and empties their results, which may be wrong once cells have moved or
// inputs have changed. Cells without a formula are not touched.
void Worksheet::DropCachedResults() {
  for (auto& [rn, r] : rows_) {
    for (auto& [cn, c] : r.cells) {
      if (!c.formula) continue;
      c.type = Cell::Type::kEmpty;
      c.value.clear();
    }
  }
}

// Sets one width on a span while other attributes of its columns, such as a style, stay. With a
// range 2 to 5 and a call for 4 to 7, the result is 2-3 as it was, 4-5 with the new width and its
// old attributes, and 6-7 with the width alone.
void Worksheet::SetWidth(int from, int to, double width) {
  if (from > to) std::swap(from, to);
  from = std::clamp(from, 1, kMaxColumns);
  to = std::clamp(to, 1, kMaxColumns);
  std::vector<ColumnRange> ranges;
  std::vector<std::pair<int, int>> covered;
  for (auto& r : cols_) {
    if (r.max < from || r.min > to) {
      ranges.push_back(std::move(r));
      continue;
    }
    // The parts outside the span copy the attributes; the middle part moves them out, so it has to
    // be built last.
    if (r.min < from) ranges.push_back({r.min, from - 1, r.attrs});
    if (r.max > to) ranges.push_back({to + 1, r.max, r.attrs});
    ColumnRange mid{std::max(r.min, from), std::min(r.max, to), std::move(r.attrs)};
    covered.emplace_back(mid.min, mid.max);
    ranges.push_back(std::move(mid));
  }
  // The ranges come in file order, which need not be ascending, and the gap search below needs
  // them sorted.
  std::sort(covered.begin(), covered.end());
  int next = from;
  for (auto [a, b] : covered) {
    if (a > next) ranges.push_back({next, a - 1, {}});
    // Taking the maximum keeps `next` from going back when ranges in the file overlap.
    next = std::max(next, b + 1);
  }
  if (next <= to) ranges.push_back({next, to, {}});
  for (auto& r : ranges) {
    // After the splitting a range lies wholly inside or wholly outside the span, so this test
    // cannot catch a column that was not asked for.
    if (r.max < from || r.min > to) continue;
    SetAttr(r.attrs, "width", FormatWidth(width));
    SetAttr(r.attrs, "customWidth", "1");
  }
  // Column ranges are written in ascending order, and Serialize takes them as they stand.
  std::sort(ranges.begin(), ranges.end(), [](const auto& a, const auto& b) { return a.min < b.min; });
  cols_ = std::move(ranges);
}

// Returns the plain text of each item and, when `items` is given, the node at the same index, so
// one number addresses both. The nodes are handles and stay valid just as long as the document of
// `sst`.
std::vector<std::string> ReadSharedStrings(const pugi::xml_node& sst, std::vector<pugi::xml_node>* items) {
  std::vector<std::string> out;
  for (auto si : sst.children()) {
    if (si.type() != pugi::node_element || LocalName(si) != "si") continue;
    out.push_back(ItemText(si));
    if (items) items->push_back(si);
  }
  return out;
}

}  // namespace kv::lib::xlsx
