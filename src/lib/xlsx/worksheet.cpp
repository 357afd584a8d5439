// Sheet part reading and writing, and the row and column moves.
#include "lib/xlsx/worksheet.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "lib/xlsx/xml_util.h"

namespace kv::lib::xlsx {

namespace {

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
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.15g", w);
  return buf;
}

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

std::size_t SharedStringTable::Add(const std::string& text) {
  ++refs_;
  auto [it, added] = index_.emplace(text, list_.size());
  if (added) list_.push_back(text);
  return it->second;
}

std::string SharedStringTable::Serialize() const {
  pugi::xml_document doc;
  auto root = doc.append_child("sst");
  root.append_attribute("xmlns") = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  root.append_attribute("count") = static_cast<unsigned long long>(refs_);
  root.append_attribute("uniqueCount") = static_cast<unsigned long long>(list_.size());
  for (const auto& s : list_) {
    auto t = root.append_child("si").append_child("t");
    std::string text = EncodeEscapes(s);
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

Result<void> Worksheet::Load(std::string_view xml, const std::vector<std::string>& shared) {
  auto doc = std::make_unique<pugi::xml_document>();
  if (!ParsePart(*doc, xml) || !doc->document_element()) return Fail("not XML");
  auto root = doc->document_element();
  rows_.clear();
  cols_.clear();
  if (auto cols = Child(root, "cols")) {
    for (auto c : cols.children()) {
      if (c.type() != pugi::node_element || LocalName(c) != "col") continue;
      int min = std::clamp(c.attribute("min").as_int(0), 1, kMaxColumns);
      int max = std::clamp(c.attribute("max").as_int(min), min, kMaxColumns);
      cols_.push_back({min, max, OtherAttributes(c, {"min", "max"})});
    }
  }
  int last_row = 0;
  for (auto r : Child(root, "sheetData").children()) {
    if (r.type() != pugi::node_element || LocalName(r) != "row") continue;
    int rn = r.attribute("r").as_int(last_row + 1);
    if (rn < 1 || rn > kMaxRows) continue;
    last_row = rn;
    Row& row = rows_[rn];
    row.attrs = OtherAttributes(r, {"r", "spans"});
    int last_col = 0;
    for (auto c : r.children()) {
      if (c.type() != pugi::node_element || LocalName(c) != "c") continue;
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
        cell.formula = f.text().get();
        cell.formula_attrs = OtherAttributes(f, {});
      }
      if (t == "s") {
        char* end = nullptr;
        unsigned long idx = std::strtoul(vtext.c_str(), &end, 10);
        cell.type = Cell::Type::kString;
        cell.value = v && idx < shared.size() ? shared[idx] : "";
      } else if (t == "inlineStr") {
        cell.type = Cell::Type::kString;
        cell.value = ItemText(Child(c, "is"));
      } else if (t == "str") {
        cell.type = Cell::Type::kString;
        cell.value = DecodeEscapes(vtext);
      } else if (t == "b") {
        cell.type = Cell::Type::kBool;
        cell.value = vtext == "1" || vtext == "true" ? "1" : "0";
        if (!v) cell.type = Cell::Type::kEmpty;
      } else if (t == "e") {
        cell.type = Cell::Type::kError;
        cell.value = vtext;
      } else if (v) {
        cell.type = Cell::Type::kNumber;  // "n", and "d" (an ISO date text) shown as stored
        cell.value = vtext;
      }
      row.cells[col] = std::move(cell);
    }
  }
  doc_ = std::move(doc);
  return {};
}

std::string Worksheet::Serialize(SharedStringTable& strings) {
  auto root = doc_->document_element();
  // The used-range hint is dropped rather than kept stale; readers compute it.
  while (auto d = Child(root, "dimension")) root.remove_child(d);
  while (auto c = Child(root, "cols")) root.remove_child(c);
  auto data = Child(root, "sheetData");
  if (!data) {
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
      if (cell.style) c.append_attribute("s") = cell.style;
      if (cell.formula) {
        if (cell.type == Cell::Type::kString) c.append_attribute("t") = "str";
        if (cell.type == Cell::Type::kBool) c.append_attribute("t") = "b";
        if (cell.type == Cell::Type::kError) c.append_attribute("t") = "e";
        auto f = AppendChild(c, "f");
        for (const auto& [k, v] : cell.formula_attrs) f.append_attribute(k.c_str()) = v.c_str();
        if (!cell.formula->empty()) f.text().set(EncodeEscapes(*cell.formula).c_str());
        if (cell.type != Cell::Type::kEmpty) AppendChild(c, "v").text().set(EncodeEscapes(cell.value).c_str());
        continue;
      }
      switch (cell.type) {
        case Cell::Type::kEmpty: break;
        case Cell::Type::kString:
          c.append_attribute("t") = "s";
          AppendChild(c, "v").text().set(static_cast<unsigned long long>(strings.Add(cell.value)));
          break;
        case Cell::Type::kNumber: AppendChild(c, "v").text().set(cell.value.c_str()); break;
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

const Cell* Worksheet::Find(CellRef ref) const {
  auto r = rows_.find(ref.row);
  if (r == rows_.end()) return nullptr;
  auto c = r->second.cells.find(ref.col);
  return c == r->second.cells.end() ? nullptr : &c->second;
}

Cell& Worksheet::At(CellRef ref) { return rows_[ref.row].cells[ref.col]; }

void Worksheet::RemoveRow(int row) {
  std::map<int, Row> moved;
  for (auto& [rn, r] : rows_) {
    if (rn == row) continue;
    moved.emplace(rn > row ? rn - 1 : rn, std::move(r));
  }
  rows_ = std::move(moved);
}

void Worksheet::InsertRow(int row) {
  std::map<int, Row> moved;
  for (auto& [rn, r] : rows_) {
    if (rn >= row && rn == kMaxRows) continue;
    moved.emplace(rn >= row ? rn + 1 : rn, std::move(r));
  }
  rows_ = std::move(moved);
}

void Worksheet::RemoveColumn(int col) {
  for (auto& [rn, r] : rows_) {
    std::map<int, Cell> moved;
    for (auto& [cn, c] : r.cells) {
      if (cn == col) continue;
      moved.emplace(cn > col ? cn - 1 : cn, std::move(c));
    }
    r.cells = std::move(moved);
  }
  std::vector<ColumnRange> ranges;
  for (auto& r : cols_) {
    if (r.max < col) {
      ranges.push_back(std::move(r));
    } else if (r.min > col) {
      ranges.push_back({r.min - 1, r.max - 1, std::move(r.attrs)});
    } else if (r.min < r.max) {
      ranges.push_back({r.min, r.max - 1, std::move(r.attrs)});
    }
  }
  cols_ = std::move(ranges);
}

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
    if (r.min < from) ranges.push_back({r.min, from - 1, r.attrs});
    if (r.max > to) ranges.push_back({to + 1, r.max, r.attrs});
    ColumnRange mid{std::max(r.min, from), std::min(r.max, to), std::move(r.attrs)};
    covered.emplace_back(mid.min, mid.max);
    ranges.push_back(std::move(mid));
  }
  std::sort(covered.begin(), covered.end());
  int next = from;
  for (auto [a, b] : covered) {
    if (a > next) ranges.push_back({next, a - 1, {}});
    next = std::max(next, b + 1);
  }
  if (next <= to) ranges.push_back({next, to, {}});
  for (auto& r : ranges) {
    if (r.max < from || r.min > to) continue;
    SetAttr(r.attrs, "width", FormatWidth(width));
    SetAttr(r.attrs, "customWidth", "1");
  }
  std::sort(ranges.begin(), ranges.end(), [](const auto& a, const auto& b) { return a.min < b.min; });
  cols_ = std::move(ranges);
}

std::vector<std::string> ReadSharedStrings(const pugi::xml_node& sst) {
  std::vector<std::string> out;
  for (auto si : sst.children()) {
    if (si.type() == pugi::node_element && LocalName(si) == "si") out.push_back(ItemText(si));
  }
  return out;
}

}  // namespace kv::lib::xlsx
