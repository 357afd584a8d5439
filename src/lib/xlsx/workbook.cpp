// The workbook's package: reading its parts, the cell, row, column and style operations, and writing it.
#include "lib/xlsx/workbook.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <pugixml.hpp>

#include "lib/xlsx/anchors.h"
#include "lib/xlsx/cell_ref.h"
#include "lib/xlsx/number_format.h"
#include "lib/xlsx/pivot_fields.h"
#include "lib/xlsx/references.h"
#include "lib/xlsx/styles.h"
#include "lib/xlsx/worksheet.h"
#include "lib/xlsx/xml_util.h"
#include "lib/xlsx/zip_archive.h"
#include "platform/files.h"

namespace kv::lib::xlsx {

namespace {

namespace fs = std::filesystem;

// Holds a workbook as a list of named parts, with the sheets, styles and package lists parsed
// beside it. Load fills these from the zip entries, the cell operations work on the parsed sheets,
// and Serialize writes them back into the parts and zips the list. Inserting or removing a row or
// column goes through MoveCells, which shifts the cells first and then carries tables, comments,
// pivot tables, drawings, formulas, names and charts along. Operations return an error for a bad
// sheet, cell or value; a flag set on the way asks readers to recalculate the saved file.
constexpr std::string_view kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kRelWorksheet =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
constexpr std::string_view kRelStyles =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
constexpr std::string_view kRelStrings =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings";
constexpr std::string_view kTypeWorksheet =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";
constexpr std::string_view kTypeStyles =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml";
constexpr std::string_view kTypeStrings =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml";
// Bounds the work of SetCellStyle, which visits the cells of a block one by one and stores a
// format number in each.
constexpr std::size_t kMaxStyledCells = 4194304;

constexpr std::string_view kNewTypes =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/xl/workbook.xml" )"
    R"(ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
    R"(<Override PartName="/xl/worksheets/sheet1.xml" )"
    R"(ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)"
    R"(</Types>)";
constexpr std::string_view kNewRootRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" )"
    R"(Target="xl/workbook.xml"/></Relationships>)";
constexpr std::string_view kNewWorkbook =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
    R"(<bookViews><workbookView activeTab="0"/></bookViews>)"
    R"(<sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>)";
constexpr std::string_view kNewWorkbookRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" )"
    R"(Target="worksheets/sheet1.xml"/></Relationships>)";
constexpr std::string_view kNewSheet =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheetData/></worksheet>)";

// Relationship and content types are compared by their tails, so the same kind of part is
// recognised whatever namespace stands in front.
bool EndsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Keeps the closing slash, so a name can be appended directly: "xl/workbook.xml" gives "xl/", and
// a part at the root gives "".
std::string Folder(const std::string& part) {
  auto slash = part.rfind('/');
  return slash == std::string::npos ? "" : part.substr(0, slash + 1);
}

// A relationship target resolved against the folder of the part that holds the relationship.
std::string Resolve(const std::string& folder, std::string_view target) {
  if (!target.empty() && target.front() == '/') return std::string(target.substr(1));
  std::vector<std::string> parts;
  std::string joined = folder + std::string(target);
  std::size_t start = 0;
  // Takes the path segment by segment: "xl/worksheets/" with "../comments1.xml" first holds xl and
  // worksheets, drops worksheets at "..", and ends as "xl/comments1.xml". A ".." above the root is
  // ignored.
  while (start <= joined.size()) {
    auto end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    std::string seg = joined.substr(start, end - start);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    start = end + 1;
  }
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// The relationships of "xl/workbook.xml" are kept in "xl/_rels/workbook.xml.rels", and those of
// the package itself in "_rels/.rels".
std::string RelsPartOf(const std::string& part) {
  auto slash = part.rfind('/');
  std::string folder = slash == std::string::npos ? "" : part.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? part : part.substr(slash + 1);
  return folder + "_rels/" + base + ".rels";
}

// The value of the attribute whose local name is `local` and whose prefix is bound to the relationships
// namespace (usually "r:id").
pugi::xml_attribute RelIdAttribute(const pugi::xml_node& n) {
  for (auto a : n.attributes()) {
    std::string_view name = a.name();
    auto colon = name.find(':');
    // A prefix is required, so a plain "id" or "sheetId" is not mistaken for the relationship.
    if (colon != std::string_view::npos && name.substr(colon + 1) == "id") return a;
  }
  return {};
}

// Finds the prefix under which the root binds the relationships namespace, as a workbook may use
// another than r. When there is none, r is bound here, so the root may change by this call.
std::string RelPrefix(pugi::xml_node root) {
  for (auto a : root.attributes()) {
    std::string_view name = a.name();
    if (name.starts_with("xmlns:") && a.value() == kRelNs) return std::string(name.substr(6));
  }
  root.append_attribute("xmlns:r") = std::string(kRelNs).c_str();
  return "r";
}

// The shortest text that reads back as the same double: 0.1 gives "0.1", not the long decimal
// expansion of its binary value. The buffer has ample room for any double, so the error code is
// not looked at.
std::string ShortestNumber(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, end);
}

}  // namespace

// One sheet in workbook order. Entries without a worksheet keep their place in the list, so a
// position here agrees with the tab numbers of the workbook.
struct SheetEntry {
  std::string name;
  std::string part;
  std::unique_ptr<Worksheet> ws;  // null for chart and dialog sheets
};

// While the workbook is open, the sheets, styles, workbook, rels and types live in parsed form,
// and their texts in `parts` are out of date until Serialize replaces them. Tables, comments,
// charts, drawings and pivot parts have no such form: each operation parses them from `parts`,
// changes them and writes them back before it ends.
struct Workbook::Impl {
  ZipEntries parts;
  std::string workbook_part;
  std::string rels_part;
  std::string styles_part;
  std::string strings_part;
  pugi::xml_document types, workbook, rels;
  Styles styles;
  std::vector<SheetEntry> sheets;
  pugi::xml_document strings;                // the shared string table as read
  // These nodes point into `strings`, so that document has to live, unmoved, as long as they are
  // used; Serialize still reads them.
  std::vector<pugi::xml_node> string_items;  // its items, by index
  bool date1904 = false;
  // Once set, it makes Serialize ask for a full calculation on opening, because formula results
  // are missing or may be outdated.
  bool recalc = false;
  // Mutable because it is only a memory for DateCode, which is const. The "" entries matter as
  // much as the others: they spare number cells without a date format the search through the
  // styles.
  mutable std::map<std::uint32_t, std::string> date_codes;  // style -> date format code ("" not a date)

  // The pointer leads into `parts` and may dangle after SetPart adds a part or RemovePart takes
  // one away. Use the text at once, as the callers do by parsing it before they write anything.
  const std::string* Part(const std::string& name) const {
    for (const auto& [n, d] : parts) {
      if (n == name) return &d;
    }
    return nullptr;
  }
  // An existing part is replaced where it stands, so the order of the package is kept; only a new
  // name goes to the end.
  void SetPart(const std::string& name, std::string data) {
    for (auto& [n, d] : parts) {
      if (n == name) {
        d = std::move(data);
        return;
      }
    }
    parts.emplace_back(name, std::move(data));
  }
  void RemovePart(const std::string& name) {
    std::erase_if(parts, [&](const auto& p) { return p.first == name; });
  }

  // Writes a target as seen from the workbook part: with the workbook in "xl/", "xl/styles.xml"
  // becomes "styles.xml". A part outside that folder gets an absolute path with a leading slash,
  // which Resolve understands.
  std::string Relative(const std::string& part) const {
    std::string folder = Folder(workbook_part);
    if (part.starts_with(folder)) return part.substr(folder.size());
    return "/" + part;
  }
  // Tries rId1, rId2 and so on until one is free, so with rId1 and rId3 taken the answer is rId2.
  // The id is not reserved; AddRel uses it straight away.
  std::string NewRelId() const {
    for (int i = 1;; ++i) {
      std::string id = "rId" + std::to_string(i);
      bool used = false;
      for (auto r : rels.document_element().children()) used = used || id == r.attribute("Id").value();
      if (!used) return id;
    }
  }
  std::string AddRel(std::string_view type, const std::string& part) {
    std::string id = NewRelId();
    auto r = AppendChild(rels.document_element(), "Relationship");
    r.append_attribute("Id") = id.c_str();
    r.append_attribute("Type") = std::string(type).c_str();
    r.append_attribute("Target") = Relative(part).c_str();
    return id;
  }
  // A part may have only one content type entry, so an existing one for the same name is left as
  // it is.
  void AddOverride(const std::string& part, std::string_view type) {
    std::string name = "/" + part;
    for (auto o : types.document_element().children()) {
      if (LocalName(o) == "Override" && name == o.attribute("PartName").value()) return;
    }
    auto o = AppendChild(types.document_element(), "Override");
    o.append_attribute("PartName") = name.c_str();
    o.append_attribute("ContentType") = std::string(type).c_str();
  }

  // Gives the format code only when it shows a date and "" otherwise, and remembers either answer
  // per style.
  std::string DateCode(std::uint32_t style) const {
    auto it = date_codes.find(style);
    if (it != date_codes.end()) return it->second;
    std::string code = styles.FormatCode(style);
    if (!IsDateFormat(code)) code.clear();
    date_codes[style] = code;
    return code;
  }
  std::string Text(const Cell& c) const {
    switch (c.type) {
      case Cell::Type::kEmpty:
        return "";
      case Cell::Type::kBool:
        return c.value == "1" ? "TRUE" : "FALSE";
      case Cell::Type::kDate:
        return c.value;
      case Cell::Type::kNumber: {
        // A date is stored as a plain number, and only the format of the cell tells it apart. With
        // no date code the stored digits are returned unchanged.
        std::string code = DateCode(c.style);
        return code.empty() ? c.value : FormatDate(c.value, code, date1904);
      }
      default:
        return c.value;
    }
  }

  Result<void> Load(ZipEntries entries);
  Result<std::string> Serialize();
  void MoveTables(SheetEntry& sheet, const Shift& shift);
  void MoveComments(const SheetEntry& sheet, const Shift& shift);
  void MoveCharts(std::string_view sheet, const Shift& shift);
  void MovePivotSources(std::string_view sheet, const Shift& shift);
  void MovePivotTables(const SheetEntry& sheet, const Shift& shift);
  void MoveDrawings(const SheetEntry& sheet, const Shift& shift);
  void RefreshOnLoad(const std::string& cache_part);

  // The relationships of a part; false when it has none.
  bool LoadRels(const std::string& part, pugi::xml_document& doc) const {
    const std::string* text = Part(RelsPartOf(part));
    return text && ParsePart(doc, *text);
  }
  // The parts that `part`'s relationships of a type ending in `tail` lead to, by relationship id.
  std::vector<std::pair<std::string, std::string>> Targets(const std::string& part,
                                                           std::string_view tail) const {
    // The list is a copy taken before any change, so callers may write or drop parts while they go
    // through it.
    std::vector<std::pair<std::string, std::string>> out;
    pugi::xml_document doc;
    if (!LoadRels(part, doc)) return out;
    for (auto r : doc.document_element().children()) {
      if (r.type() != pugi::node_element || !EndsWith(r.attribute("Type").value(), tail)) continue;
      // An external target names something outside the package and must not be resolved to a part.
      if (std::string_view(r.attribute("TargetMode").value()) == "External") continue;
      out.emplace_back(r.attribute("Id").value(), Resolve(Folder(part), r.attribute("Target").value()));
    }
    return out;
  }
  // The part gone from the package, with its relationships and its content type.
  void DropPart(const std::string& part) {
    RemovePart(part);
    RemovePart(RelsPartOf(part));
    auto root = types.document_element();
    for (auto o = root.first_child(); o;) {
      // The sibling is fetched first because a removed node can no longer lead to it.
      auto next = o.next_sibling();
      if (("/" + part) == o.attribute("PartName").value()) root.remove_child(o);
      o = next;
    }
  }
  // The relationships of `part` with the given ids removed.
  void DropRels(const std::string& part, const std::vector<std::string>& ids) {
    pugi::xml_document doc;
    // Without ids there is nothing to do, and the part is not even parsed, so callers may pass an
    // empty list.
    if (ids.empty() || !LoadRels(part, doc)) return;
    auto root = doc.document_element();
    for (auto r = root.first_child(); r;) {
      auto next = r.next_sibling();
      if (std::find(ids.begin(), ids.end(), r.attribute("Id").value()) != ids.end()) root.remove_child(r);
      r = next;
    }
    SetPart(RelsPartOf(part), SerializePart(doc));
  }

  // The parts whose content type (as the package lists them) ends in `tail`.
  std::vector<std::string> PartsOfType(std::string_view tail) const {
    std::vector<std::string> out;
    for (auto o : types.document_element().children()) {
      std::string_view name = o.attribute("PartName").value();
      if (LocalName(o) != "Override" || !EndsWith(o.attribute("ContentType").value(), tail)) continue;
      if (name.starts_with('/')) name.remove_prefix(1);
      // Entries without a part behind them are left out, which is why callers may use the result
      // of Part for these names without testing it for null.
      if (Part(std::string(name))) out.emplace_back(name);
    }
    return out;
  }
};

namespace {

// Ignores the case of ASCII letters, as MoveFormula does for sheet names, so a source written as
// "data" belongs to sheet "Data".
bool SameSheet(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// The values a chart keeps beside a reference that moved from `old` to `moved`. They follow a range of one
// row or column that a removed row or column crosses (its point goes) or an inserted one enters (an empty
// point comes); a reference that merely moved, or that lost its cells ("#REF!"), keeps them as they are.
// Values that cannot follow are left out, and readers take them from the cells.
void MoveChartCache(pugi::xml_node ref, std::string_view old, std::string_view moved, std::string_view sheet,
                    const Shift& shift) {
  std::vector<pugi::xml_node> caches;
  for (auto c : ref.children()) {
    auto name = LocalName(c);
    if (name == "numCache" || name == "strCache" || name == "multiLvlStrCache") caches.push_back(c);
  }
  // A chart without stored values needs nothing. When the cells are gone, the old values are the
  // last thing the chart can show, so they stay.
  if (caches.empty() || moved.find("#REF!") != std::string_view::npos) return;
  auto range = ParseSheetRange(old);
  if (range && SameSheet(range->sheet, sheet)) {
    bool rows = shift.axis == Shift::Axis::kRow;
    int lo = rows ? range->first_row : range->first_col, hi = rows ? range->last_row : range->last_col;
    // A removal counts at both ends of the range, but an insertion at its first line only pushes
    // the whole range along. For rows 2 to 6, removing row 2 is inside, while inserting at row 2
    // is not.
    bool inside = shift.delta < 0 ? lo <= shift.at && shift.at <= hi : lo < shift.at && shift.at <= hi;
    // A range one line thick along the shift cannot be cut into, and one that merely moved holds
    // the same values as before.
    if (lo == hi || !inside) return;
    // Point numbers equal distances from the start only if the range is one cell wide across the
    // shift. A wider block falls through to the removal of its caches.
    bool line = rows ? range->first_col == range->last_col : range->first_row == range->last_row;
    if (line) {
      // For "Data!$B$2:$B$6" and row 4, k is 2. A removal deletes point 2, renumbers 3 and 4 as 2
      // and 3, and lowers the count from 5 to 4. An insertion turns 2, 3 and 4 into 3, 4 and 5
      // with a count of 6; the missing point 2 is the empty cell.
      int k = shift.at - lo;
      for (auto cache : caches) {
        // Plain caches hold their points directly, while those with several levels hold them
        // inside each "lvl", where the same numbering applies.
        std::vector<pugi::xml_node> holders{cache};
        for (auto lvl : cache.children())
          if (LocalName(lvl) == "lvl") holders.push_back(lvl);
        for (auto holder : holders) {
          for (auto pt = holder.first_child(); pt;) {
            auto next = pt.next_sibling();
            if (LocalName(pt) == "pt") {
              // A point without a number reads as -1, which lies below any k, so it is left alone.
              int idx = pt.attribute("idx").as_int(-1);
              if (shift.delta < 0 && idx == k)
                holder.remove_child(pt);
              else if (idx >= k && (shift.delta > 0 || idx > k))
                pt.attribute("idx").set_value(idx + shift.delta);
            }
            pt = next;
          }
        }
        auto count = Child(cache, "ptCount").attribute("val");
        if (count) count.set_value(std::max(0, count.as_int(0) + shift.delta));
      }
      return;
    }
  }
  // Reached for blocks and for references that are no single range. Their points cannot be matched
  // to cells, and stale ones would be wrong.
  for (auto cache : caches) ref.remove_child(cache);
}

}  // namespace

// Charts anywhere in the workbook name the cells they plot with their sheet: every reference of a chart
// (series names, categories, values, titles taken from cells) moves as a formula's does.
void Workbook::Impl::MoveCharts(std::string_view sheet, const Shift& shift) {
  auto parts = PartsOfType("drawingml.chart+xml");
  for (auto& p : PartsOfType("chartex+xml")) parts.push_back(p);
  for (const auto& part : parts) {
    pugi::xml_document doc;
    if (!ParsePart(doc, *Part(part))) continue;
    bool changed = false;
    for (auto hit : doc.select_nodes("//*[local-name()='f']")) {
      auto f = hit.node();
      // Copied before the node is overwritten, since MoveChartCache needs the old range to tell
      // where the shift fell in it.
      std::string old = f.text().get();
      // Passing false means that a reference without a sheet name stays, as a chart belongs to no
      // sheet whose cells it could mean.
      std::string moved = MoveFormula(old, sheet, false, shift);
      if (moved == old) continue;
      changed = true;
      f.text().set(moved.c_str());
      MoveChartCache(f.parent(), old, moved, sheet, shift);
    }
    // Untouched charts are not written again, so their text stays exactly as it was read.
    if (changed) SetPart(part, SerializePart(doc));
  }
}

// A pivot cache built from a range of the sheet follows it, and is refreshed when the file is opened, as
// the cells it summed may have changed. A source whose cells are all removed is left as it was. A column
// removed inside the source takes its field from the cache, its records and the pivot tables built on it;
// one inserted inside brings a new field without values.
void Workbook::Impl::MovePivotSources(std::string_view sheet, const Shift& shift) {
  for (const auto& part : PartsOfType("pivotCacheDefinition+xml")) {
    pugi::xml_document doc;
    if (!ParsePart(doc, *Part(part))) continue;
    auto root = doc.document_element();
    bool changed = false;
    // Set only when a column shift cuts into the source. It then drives the renumbering of the
    // definition, its records and the pivot tables, which have to agree on the field numbers.
    std::optional<FieldShift> fields;
    int column = 0;
    for (auto hit : doc.select_nodes("//*[local-name()='worksheetSource']")) {
      auto src = hit.node();
      auto ref = src.attribute("ref");
      // A source in another workbook names its sheet through a relationship.
      if (!ref || RelIdAttribute(src) || !SameSheet(src.attribute("sheet").value(), sheet)) continue;
      std::string old = ref.value();
      auto moved = MoveRange(old, shift);
      // With no cells left there is no range to write, and an unchanged one needs no refresh.
      if (!moved || *moved == old) continue;
      ref.set_value(moved->c_str());
      changed = true;
      auto colon = old.find(':');
      auto first = ParseCell(old.substr(0, colon));
      auto last = ParseCell(colon == std::string::npos ? old : old.substr(colon + 1));
      if (shift.axis != Shift::Axis::kColumn || !first || !last || fields) continue;
      int lo = std::min(first->col, last->col), hi = std::max(first->col, last->col);
      // Outside the source, or with an insertion at its first column, the whole range just moves
      // and its fields keep their numbers.
      if (shift.at > hi || shift.at < lo || (shift.delta > 0 && shift.at == lo)) continue;
      // The field's position counted from 0: for a source "B1:E20" and a shift at column 3, column
      // is 1 and the width passed on is 4.
      column = shift.at - lo;
      fields = SourceColumnField(root, column, hi - lo + 1, shift.delta);
    }
    if (!changed) continue;
    // Done before the definition is serialised below, so the new field list, the moved range and
    // the refresh mark are saved together.
    if (fields) RenumberCacheFields(root, *fields, "Column " + ColumnLetters(shift.at));
    if (!root.attribute("refreshOnLoad")) root.append_attribute("refreshOnLoad");
    root.attribute("refreshOnLoad").set_value(1);
    SetPart(part, SerializePart(doc));
    if (!fields) continue;
    for (const auto& [id, records_part] : Targets(part, "/pivotCacheRecords")) {
      pugi::xml_document records;
      const std::string* text = Part(records_part);
      // The definition points to its records by relationship id, so a records part under another
      // id is passed over.
      if (id != RelIdAttribute(root).value() || !text || !ParsePart(records, *text)) continue;
      RenumberCacheRecords(records.document_element(), column, shift.delta);
      SetPart(records_part, SerializePart(records));
    }
    for (const auto& table_part : PartsOfType("pivotTable+xml")) {
      auto caches = Targets(table_part, "/pivotCacheDefinition");
      // Only pivot tables built on this cache share its field numbers; those on other caches must
      // not be renumbered.
      if (caches.empty() || caches.front().second != part) continue;
      pugi::xml_document table;
      // Read afresh from the package, because MovePivotTables has already written the new location
      // into this part and it must not be lost.
      if (!ParsePart(table, *Part(table_part))) continue;
      RenumberPivotTable(table.document_element(), *fields);
      SetPart(table_part, SerializePart(table));
    }
  }
}

// Goes through the stored text of the cache rather than a document held by the caller, so marks
// and changes made by other steps are kept. A missing part or one that is not XML is skipped.
void Workbook::Impl::RefreshOnLoad(const std::string& cache_part) {
  pugi::xml_document doc;
  const std::string* text = Part(cache_part);
  if (!text || !ParsePart(doc, *text)) return;
  auto root = doc.document_element();
  if (!root.attribute("refreshOnLoad")) root.append_attribute("refreshOnLoad");
  root.attribute("refreshOnLoad").set_value(1);
  SetPart(cache_part, SerializePart(doc));
}

// A pivot table's place on its sheet moves with the cells; one cut into (a row or column removed or
// inserted inside it) is laid out again from its cache when the file is opened. A pivot table whose cells
// are all removed goes from the sheet.
void Workbook::Impl::MovePivotTables(const SheetEntry& sheet, const Shift& shift) {
  // The relationship ids are collected and removed in one go after the loop, so the sheet's
  // relationships are rewritten at most once.
  std::vector<std::string> gone;
  for (const auto& [id, part] : Targets(sheet.part, "/pivotTable")) {
    pugi::xml_document doc;
    const std::string* text = Part(part);
    if (!text || !ParsePart(doc, *text)) continue;
    auto location = Child(doc.document_element(), "location");
    std::string old = location.attribute("ref").value();
    if (old.empty()) continue;
    auto moved = MoveRange(old, shift);
    if (!moved) {
      gone.push_back(id);
      DropPart(part);
      continue;
    }
    if (*moved == old) continue;
    location.attribute("ref").set_value(moved->c_str());
    SetPart(part, SerializePart(doc));
    // Measures the distance between the corners along the shift. A reference without a colon is
    // one cell and gives 0.
    auto span = [](const std::string& ref, bool rows) {
      auto colon = ref.find(':');
      auto a = ParseCell(ref.substr(0, colon));
      auto b = ParseCell(colon == std::string::npos ? ref : ref.substr(colon + 1));
      if (!a || !b) return 0;
      return rows ? b->row - a->row : b->col - a->col;
    };
    bool rows = shift.axis == Shift::Axis::kRow;
    // Equal spans mean that the table only moved. When row 5 is removed, "A3:C10" becomes "A3:C9"
    // and the distance falls from 7 to 6, so its layout no longer fits and its cache is marked for
    // a refresh.
    if (span(old, rows) != span(*moved, rows)) {
      for (const auto& cache : Targets(part, "/pivotCacheDefinition")) RefreshOnLoad(cache.second);
    }
  }
  DropRels(sheet.part, gone);
}

// Charts, pictures and shapes drawn on the sheet follow its cells; the relationships of the objects that
// go are removed with them.
void Workbook::Impl::MoveDrawings(const SheetEntry& sheet, const Shift& shift) {
  for (const auto& [id, part] : Targets(sheet.part, "/drawing")) {
    pugi::xml_document doc;
    const std::string* text = Part(part);
    if (!text || !ParsePart(doc, *text)) continue;
    // MoveAnchors reports here the relationship ids of the objects it removed, which DropRels then
    // takes out of the drawing's relationships.
    std::vector<std::string> unused;
    if (!MoveAnchors(doc, shift, &unused)) continue;
    SetPart(part, SerializePart(doc));
    DropRels(part, unused);
  }
}

// Cell comments follow their cells, in the comment list and in the drawing that shows them (rows and
// columns counted from 0 there); the comment of a removed cell goes.
void Workbook::Impl::MoveComments(const SheetEntry& sheet, const Shift& shift) {
  const std::string* rels_text = Part(RelsPartOf(sheet.part));
  pugi::xml_document sheet_rels;
  if (!rels_text || !ParsePart(sheet_rels, *rels_text)) return;
  for (auto r : sheet_rels.document_element().children()) {
    std::string_view type = r.attribute("Type").value();
    // A comment is stored twice, as text in the comment list and as a shape in the drawing. Both
    // parts must be handled, or notes would appear at the wrong cells.
    bool comments = EndsWith(type, "/comments"), drawing = EndsWith(type, "/vmlDrawing");
    if (!comments && !drawing) continue;
    std::string part = Resolve(Folder(sheet.part), r.attribute("Target").value());
    const std::string* text = Part(part);
    pugi::xml_document doc;
    if (!text || !ParsePart(doc, *text)) continue;
    if (comments) {
      auto list = Child(doc.document_element(), "commentList");
      for (auto c = list.first_child(); c;) {
        auto next = c.next_sibling();
        if (c.type() == pugi::node_element && LocalName(c) == "comment") {
          if (auto moved = MoveRange(c.attribute("ref").value(), shift))
            c.attribute("ref").set_value(moved->c_str());
          else
            list.remove_child(c);
        }
        c = next;
      }
    } else {
      std::vector<pugi::xml_node> notes;
      // Collected before the loop, because shapes are removed from the document while it runs.
      for (auto n : doc.select_nodes("//*[local-name()='ClientData']")) notes.push_back(n.node());
      for (auto data : notes) {
        auto row = Child(data, "Row"), col = Child(data, "Column");
        if (!row || !col) continue;
        // The drawing counts from 0 and MoveSpan from 1, hence the +1 here and the -1 when writing
        // back. A stored row 4 is row 5; after a removal of row 2 it is row 4 and is stored as 3.
        // A missing number gives 0 and is skipped.
        int at = (shift.axis == Shift::Axis::kRow ? row : col).text().as_int(-1) + 1;
        if (at < 1) continue;
        auto span = MoveSpan(at, at, shift);
        if (!span)
          data.parent().parent().remove_child(data.parent());
        else
          (shift.axis == Shift::Axis::kRow ? row : col).text().set(span->first - 1);
      }
    }
    SetPart(part, SerializePart(doc));
  }
}

// The tables of a sheet (parts of their own) follow its cells: their ranges and auto-filters move; a column
// removed inside a table goes from its column list; one inserted inside gets a column of a new name, which
// is also written into the header cell. A table whose cells are all removed goes from the sheet.
void Workbook::Impl::MoveTables(SheetEntry& sheet, const Shift& shift) {
  const std::string* rels_text = Part(RelsPartOf(sheet.part));
  pugi::xml_document sheet_rels;
  if (!rels_text || !ParsePart(sheet_rels, *rels_text)) return;
  for (auto r : sheet_rels.document_element().children()) {
    if (!EndsWith(r.attribute("Type").value(), "/table")) continue;
    std::string part = Resolve(Folder(sheet.part), r.attribute("Target").value());
    const std::string* text = Part(part);
    pugi::xml_document doc;
    if (!text || !ParsePart(doc, *text)) continue;
    auto table = doc.document_element();
    std::string old_ref = table.attribute("ref").value();
    auto ref = MoveRange(old_ref, shift);
    // For a table of a single cell find gives npos: substr(0, npos) is then the whole text, and
    // npos + 1 wraps to 0 on the next line, so both corners are that cell.
    auto first = ParseCell(old_ref.substr(0, old_ref.find(':')));
    auto last = ParseCell(old_ref.substr(old_ref.find(':') + 1));
    if (!ref || !first || !last) {
      if (!ref) sheet.ws->RemoveTablePart(r.attribute("Id").value());
      continue;
    }
    table.attribute("ref").set_value(ref->c_str());
    for (auto n : table.children()) {
      if (n.type() != pugi::node_element) continue;
      auto name = LocalName(n);
      if (name != "autoFilter" && name != "sortState") continue;
      if (auto moved = MoveRange(n.attribute("ref").value(), shift))
        n.attribute("ref").set_value(moved->c_str());
    }
    auto columns = Child(table, "tableColumns");
    // Tested against the old corners, as the shift position refers to the sheet before the change.
    // An insertion at the first column moves the table as a whole and adds no column to it.
    if (shift.axis == Shift::Axis::kColumn && columns && shift.at >= first->col && shift.at <= last->col &&
        (shift.delta < 0 || shift.at > first->col)) {
      std::vector<pugi::xml_node> list;
      unsigned max_id = 0;
      for (auto c : columns.children()) {
        if (c.type() != pugi::node_element || LocalName(c) != "tableColumn") continue;
        list.push_back(c);
        max_id = std::max(max_id, c.attribute("id").as_uint(0));
      }
      // For a table "B2:E9" and a shift at column 4 the index is 2, the third entry of the column
      // list.
      std::size_t index = static_cast<std::size_t>(shift.at - first->col);
      if (shift.delta < 0 && index < list.size()) {
        columns.remove_child(list[index]);
      } else if (shift.delta > 0) {
        std::string name;
        // Starts at the number after the highest id and goes on until no column has the name. With
        // ids up to 4 and a "Column5" already there, the new column is named "Column6" but still
        // gets id 5.
        for (unsigned n = max_id + 1;; ++n) {
          name = "Column" + std::to_string(n);
          bool used = false;
          for (auto c : list) used = used || name == c.attribute("name").value();
          if (!used) break;
        }
        auto made = index < list.size() ? InsertChildBefore(columns, "tableColumn", list[index])
                                        : AppendChild(columns, "tableColumn");
        made.append_attribute("id") = max_id + 1;
        made.append_attribute("name") = name.c_str();
        if (table.attribute("headerRowCount").as_int(1) != 0) {
          // ShiftCells has already run, so this position is the new, empty column. The row of the
          // old range still holds, as a column shift leaves rows alone. The header cell and the
          // column list must carry the same name.
          Cell& header = sheet.ws->At({shift.at, first->row});
          header.type = Cell::Type::kString;
          header.value = name;
        }
      }
      // Counted from the elements as they now stand, which covers removal and insertion alike.
      unsigned count = 0;
      for (auto c : columns.children())
        count += c.type() == pugi::node_element && LocalName(c) == "tableColumn";
      if (auto a = columns.attribute("count")) a.set_value(count);
    }
    SetPart(part, SerializePart(doc));
  }
}

// Follows the package from its root: the content types, the root relationships that name the
// workbook part, the workbook's own relationships, then styles, strings and sheets. Strings come
// before the sheets because the cells refer to them by index. On a failure the object is half
// filled and must be thrown away, as Open does.
Result<void> Workbook::Impl::Load(ZipEntries entries) {
  parts = std::move(entries);
  const std::string* types_text = Part("[Content_Types].xml");
  if (!types_text || !ParsePart(types, *types_text)) return Fail("the package has no content types");
  const std::string* root_rels = Part("_rels/.rels");
  pugi::xml_document root;
  if (!root_rels || !ParsePart(root, *root_rels)) return Fail("the package has no relationships");
  for (auto r : root.document_element().children()) {
    if (EndsWith(r.attribute("Type").value(), "/officeDocument"))
      workbook_part = Resolve("", r.attribute("Target").value());
  }
  const std::string* wb_text = workbook_part.empty() ? nullptr : Part(workbook_part);
  if (!wb_text || !ParsePart(workbook, *wb_text) || LocalName(workbook.document_element()) != "workbook") {
    return Fail("the package holds no workbook");
  }
  rels_part = RelsPartOf(workbook_part);
  const std::string* rels_text = Part(rels_part);
  // A workbook without relationships gets an empty list, so that AddRel has a root to append to.
  if (!rels_text || !ParsePart(rels, *rels_text)) {
    ParsePart(rels,
              R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"/>)");
  }
  std::string folder = Folder(workbook_part);
  std::map<std::string, std::pair<std::string, std::string>> by_id;  // id -> type, part
  for (auto r : rels.document_element().children()) {
    if (r.type() != pugi::node_element) continue;
    std::string type = r.attribute("Type").value();
    std::string part = Resolve(folder, r.attribute("Target").value());
    by_id[r.attribute("Id").value()] = {type, part};
    // Remembered for Serialize, which writes back to these parts and creates new ones only when
    // the names are empty.
    if (EndsWith(type, "/styles")) styles_part = part;
    if (EndsWith(type, "/sharedStrings")) strings_part = part;
  }
  auto root_el = workbook.document_element();
  std::string_view d1904 = Child(root_el, "workbookPr").attribute("date1904").value();
  // A boolean in XML may be written either way. The flag changes the day that date numbers are
  // counted from, and Text passes it on to FormatDate.
  date1904 = d1904 == "1" || d1904 == "true";
  // Without a styles part the built-in style sheet of a new Styles object stays in use.
  if (const std::string* s = styles_part.empty() ? nullptr : Part(styles_part)) {
    if (auto ok = styles.Load(*s); !ok) return ok;
  }
  std::vector<std::string> shared;
  if (const std::string* s = strings_part.empty() ? nullptr : Part(strings_part)) {
    if (!ParsePart(strings, *s)) return Fail("the shared strings are not XML");
    // Yields the plain texts for the cells and, through the second argument, the nodes of the
    // items, from which Serialize starts its string table.
    shared = ReadSharedStrings(strings.document_element(), &string_items);
  }
  for (auto s : Child(root_el, "sheets").children()) {
    if (s.type() != pugi::node_element || LocalName(s) != "sheet") continue;
    SheetEntry e;
    e.name = s.attribute("name").value();
    // An id that leads nowhere leaves the entry without a part or worksheet. It still counts as a
    // sheet, but Sheet refuses to open it.
    auto rel = by_id.find(RelIdAttribute(s).value());
    if (rel != by_id.end()) {
      e.part = rel->second.second;
      if (EndsWith(rel->second.first, "/worksheet")) {
        e.ws = std::make_unique<Worksheet>();
        if (const std::string* text = Part(e.part)) {
          if (auto ok = e.ws->Load(*text, shared); !ok)
            return Fail("sheet " + e.name + ": " + ok.error().text);
        }
      }
    }
    sheets.push_back(std::move(e));
  }
  return {};
}

// Writes the parsed pieces back into the package, then zips it. Each step may add a relationship
// or a content type, so the workbook, its relationships and the content types come last. New part
// names are kept in the object, so a second save does not add the same parts again.
Result<std::string> Workbook::Impl::Serialize() {
  // Starts from the items as read. The sheets hand it their texts while they are written, so it
  // may be serialised only after the last of them.
  SharedStringTable table(&string_items);
  for (auto& s : sheets) {
    if (s.ws && !s.part.empty()) SetPart(s.part, s.ws->Serialize(table));
  }
  if (strings_part.empty()) {
    strings_part = Folder(workbook_part) + "sharedStrings.xml";
    AddRel(kRelStrings, strings_part);
    AddOverride(strings_part, kTypeStrings);
  }
  SetPart(strings_part, table.Serialize());
  if (styles_part.empty()) {
    styles_part = Folder(workbook_part) + "styles.xml";
    AddRel(kRelStyles, styles_part);
    AddOverride(styles_part, kTypeStyles);
  }
  SetPart(styles_part, styles.Serialize());

  // The calculation chain lists formula cells by address; after cells move it would be wrong, and it is
  // optional, so it is left out.
  auto rel_root = rels.document_element();
  for (auto r = rel_root.first_child(); r;) {
    auto next = r.next_sibling();
    if (EndsWith(r.attribute("Type").value(), "/calcChain")) {
      std::string part = Resolve(Folder(workbook_part), r.attribute("Target").value());
      RemovePart(part);
      for (auto o = types.document_element().first_child(); o;) {
        auto on = o.next_sibling();
        if (("/" + part) == o.attribute("PartName").value()) types.document_element().remove_child(o);
        o = on;
      }
      rel_root.remove_child(r);
    }
    r = next;
  }
  if (recalc) {
    auto root = workbook.document_element();
    auto calc = Child(root, "calcPr");
    if (!calc) {
      pugi::xml_node after;
      for (auto name : {"sheets", "functionGroups", "externalReferences", "definedNames"}) {
        // The names are tried in the order the format requires, so `after` ends as the last one
        // present, and calcPr goes right behind it.
        if (auto n = Child(root, name)) after = n;
      }
      calc = after ? InsertChildAfter(root, "calcPr", after) : AppendChild(root, "calcPr");
    }
    if (!calc.attribute("fullCalcOnLoad")) calc.append_attribute("fullCalcOnLoad");
    calc.attribute("fullCalcOnLoad").set_value(1);
  }
  SetPart(workbook_part, SerializePart(workbook));
  SetPart(rels_part, SerializePart(rels));
  SetPart("[Content_Types].xml", SerializePart(types));
  ZipEntries ordered;
  // The content types go to the front of the archive, ahead of the parts they describe; the others
  // keep their order.
  for (const auto& p : parts) {
    if (p.first == "[Content_Types].xml")
      ordered.insert(ordered.begin(), p);
    else
      ordered.push_back(p);
  }
  return WriteZip(ordered);
}

Workbook::Workbook() : impl_(std::make_unique<Impl>()) {}
Workbook::~Workbook() = default;

// A failed read of the zip passes its not_found mark on, so a caller can tell a missing file from
// a damaged one; failures of Load carry only a text. The path is kept for Save.
std::expected<std::unique_ptr<Workbook>, OpenFailure> Workbook::Open(const std::string& path) {
  auto entries = ReadZip(path);
  if (!entries) return std::unexpected(OpenFailure{entries.error().text, entries.error().not_found});
  std::unique_ptr<Workbook> wb(new Workbook());
  if (auto ok = wb->impl_->Load(std::move(*entries)); !ok) {
    return std::unexpected(OpenFailure{"open " + path + ": " + ok.error().text});
  }
  wb->path_ = path;
  return wb;
}

std::unique_ptr<Workbook> Workbook::New() {
  std::unique_ptr<Workbook> wb(new Workbook());
  // A minimal package in the same form as one read from a file, so that a new workbook goes
  // through Load like any other. It has no styles and no strings part; Serialize adds both on the
  // first save.
  ZipEntries parts = {
      {"[Content_Types].xml", std::string(kNewTypes)},
      {"_rels/.rels", std::string(kNewRootRels)},
      {"xl/workbook.xml", std::string(kNewWorkbook)},
      {"xl/_rels/workbook.xml.rels", std::string(kNewWorkbookRels)},
      {"xl/worksheets/sheet1.xml", std::string(kNewSheet)},
  };
  (void)wb->impl_->Load(std::move(parts));
  return wb;
}

int Workbook::ActiveSheetIndex() const {
  auto view = Child(Child(impl_->workbook.document_element(), "bookViews"), "workbookView");
  int tab = view.attribute("activeTab").as_int(0);
  // A missing or unusable tab number falls back to the first sheet. With no sheets at all the
  // answer is still 0, for which SheetName gives "".
  return tab >= 0 && tab < static_cast<int>(impl_->sheets.size()) ? tab : 0;
}

std::string Workbook::SheetName(int index) const {
  if (index < 0 || index >= static_cast<int>(impl_->sheets.size())) return "";
  return impl_->sheets[index].name;
}

std::vector<std::string> Workbook::SheetNames() const {
  std::vector<std::string> out;
  for (const auto& s : impl_->sheets) out.push_back(s.name);
  return out;
}

namespace {

// Whether `name` may name a new sheet beside `others`.
Result<void> CheckSheetName(const std::string& name, const std::vector<SheetEntry>& others) {
  auto bad = [&](std::string why) { return Fail("invalid sheet name \"" + name + "\": " + why); };
  if (name.empty()) return bad("empty");
  std::size_t runes = 0;
  // Counts characters rather than bytes: the continuation bytes of UTF-8 have 10 as their top bits
  // and are passed over, so "Größe" counts 5 although it takes 7 bytes.
  for (unsigned char c : name) runes += (c & 0xC0) != 0x80;
  if (runes > 31) return bad("longer than 31 characters");
  if (name.find_first_of(":\\/?*[]") != std::string::npos) return bad("holds one of : \\ / ? * [ ]");
  // Formulas put such names between apostrophes, where one at either end would be hard to tell
  // from the quoting.
  if (name.front() == '\'' || name.back() == '\'') return bad("begins or ends with an apostrophe");
  auto lower = [](std::string s) {
    for (auto& c : s) c = (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
    return s;
  };
  // Compared without regard to case, because references find their sheet that way and "Data"
  // beside "data" would be ambiguous.
  for (const auto& s : others) {
    if (lower(s.name) == lower(name)) return bad("a sheet of that name exists");
  }
  return {};
}

}  // namespace

Result<std::unique_ptr<Workbook>> Workbook::New(const std::string& first_sheet) {
  auto wb = New();
  // Checked against an empty list, as the only sheet is the one being renamed and its old name may
  // be used again.
  if (auto ok = CheckSheetName(first_sheet, {}); !ok) return std::unexpected(ok.error());
  Child(wb->impl_->workbook.document_element(), "sheets").child("sheet").attribute("name") =
      first_sheet.c_str();
  // The name is kept in the workbook XML and in the sheet list; both must change together, or
  // lookups and the saved file would disagree.
  wb->impl_->sheets.front().name = first_sheet;
  return wb;
}

Result<int> Workbook::AddSheet(const std::string& name) {
  if (auto ok = CheckSheetName(name, impl_->sheets); !ok) return std::unexpected(ok.error());
  std::string part;
  for (int i = 1;; ++i) {
    part = Folder(impl_->workbook_part) + "worksheets/sheet" + std::to_string(i) + ".xml";
    bool used = impl_->Part(part) != nullptr;
    // The list is asked as well as the package: a sheet added earlier has no part before Serialize
    // writes it, and its name would otherwise be given out twice.
    for (const auto& s : impl_->sheets) used = used || s.part == part;
    if (!used) break;
  }
  std::string id = impl_->AddRel(kRelWorksheet, part);
  impl_->AddOverride(part, kTypeWorksheet);
  auto root = impl_->workbook.document_element();
  auto sheets = Child(root, "sheets");
  if (!sheets) sheets = AppendChild(root, "sheets");
  unsigned max_id = 0;
  // Sheet ids need only be unique, so the next one is one above the highest, whatever gaps there
  // are.
  for (auto s : sheets.children()) max_id = std::max(max_id, s.attribute("sheetId").as_uint(0));
  std::string prefix = RelPrefix(root);
  auto s = AppendChild(sheets, "sheet");
  s.append_attribute("name") = name.c_str();
  s.append_attribute("sheetId") = max_id + 1;
  s.append_attribute((prefix + ":id").c_str()) = id.c_str();
  impl_->sheets.push_back({name, part, std::make_unique<Worksheet>()});
  return static_cast<int>(impl_->sheets.size()) - 1;
}

// The name has to match exactly, including its case. The worksheet stays owned by the workbook, so
// the pointer is good only while the workbook lives.
Result<Worksheet*> Workbook::Sheet(std::string_view name) const {
  for (auto& s : impl_->sheets) {
    if (s.name != name) continue;
    if (!s.ws) return Fail("sheet " + std::string(name) + " is not a worksheet");
    return s.ws.get();
  }
  return Fail("sheet " + std::string(name) + " does not exist");
}

// Prepares a cell for a new value: it drops the formula and the links to its former string items,
// so that nothing old is written in place of the new content. The style stays, so a cell keeps its
// look when its value changes. Callers set type and value right afterwards.
Result<Cell*> Workbook::WritableCell(std::string_view sheet, std::string_view cell) {
  auto ws = Sheet(sheet);
  if (!ws) return std::unexpected(ws.error());
  auto ref = ParseCell(cell);
  if (!ref) return std::unexpected(ref.error());
  Cell& c = (*ws)->At(*ref);
  c.formula.reset();
  c.formula_attrs.clear();
  c.shared_item = -1;
  c.inline_item = -1;
  return &c;
}

Result<std::string> Workbook::GetCellValue(std::string_view sheet, std::string_view cell) const {
  auto ws = Sheet(sheet);
  if (!ws) return std::unexpected(ws.error());
  auto ref = ParseCell(cell);
  if (!ref) return std::unexpected(ref.error());
  // Find gives null for a cell that was never stored, which reads as an empty text and not as an
  // error.
  const Cell* c = (*ws)->Find(*ref);
  return c ? impl_->Text(*c) : std::string();
}

Result<std::string> Workbook::GetCellFormula(std::string_view sheet, std::string_view cell) const {
  auto ws = Sheet(sheet);
  if (!ws) return std::unexpected(ws.error());
  auto ref = ParseCell(cell);
  if (!ref) return std::unexpected(ref.error());
  const Cell* c = (*ws)->Find(*ref);
  return c && c->formula ? *c->formula : std::string();
}

Result<void> Workbook::SetCellString(std::string_view sheet, std::string_view cell, const std::string& text) {
  if (text.size() > 32767) return Fail("cell text longer than 32767 characters");
  auto c = WritableCell(sheet, cell);
  if (!c) return std::unexpected(c.error());
  (*c)->type = Cell::Type::kString;
  (*c)->value = text;
  return {};
}

Result<void> Workbook::SetCellNumber(std::string_view sheet, std::string_view cell, double value) {
  // Tested before WritableCell, so a refused value leaves the cell and its formula untouched.
  if (!std::isfinite(value)) return Fail("cell value is not a finite number");
  auto c = WritableCell(sheet, cell);
  if (!c) return std::unexpected(c.error());
  (*c)->type = Cell::Type::kNumber;
  (*c)->value = ShortestNumber(value);
  return {};
}

Result<void> Workbook::SetCellBool(std::string_view sheet, std::string_view cell, bool value) {
  auto c = WritableCell(sheet, cell);
  if (!c) return std::unexpected(c.error());
  (*c)->type = Cell::Type::kBool;
  (*c)->value = value ? "1" : "0";
  return {};
}

Result<void> Workbook::SetCellDateTime(std::string_view sheet, std::string_view cell,
                                       long long unix_seconds) {
  double serial = UnixToSerial(unix_seconds);
  if (serial < 1 || serial > 2958466) return Fail("date outside the years 1900 to 9999");
  // The cell gets a plain number; the format derived from its present one is what makes Text show
  // a date, while font and fill are kept.
  auto c = WritableCell(sheet, cell);
  if (!c) return std::unexpected(c.error());
  (*c)->type = Cell::Type::kNumber;
  (*c)->value = ShortestNumber(serial);
  (*c)->style = impl_->styles.DateFormatFor((*c)->style);
  return {};
}

Result<void> Workbook::SetCellFormula(std::string_view sheet, std::string_view cell, std::string formula) {
  // Formulas are stored without the leading equals sign, so "=A1+1" and "A1+1" give the same cell.
  if (formula.starts_with('=')) formula.erase(0, 1);
  auto c = WritableCell(sheet, cell);
  if (!c) return std::unexpected(c.error());
  (*c)->type = Cell::Type::kEmpty;
  (*c)->value.clear();
  (*c)->formula = std::move(formula);
  // The cell has no result yet, so readers are asked to calculate it when they open the file.
  impl_->recalc = true;
  return {};
}

Result<std::vector<std::vector<std::string>>> Workbook::GetRows(std::string_view sheet) const {
  auto ws = Sheet(sheet);
  if (!ws) return std::unexpected(ws.error());
  std::vector<std::vector<std::string>> out;
  // Relies on rows and cells coming in ascending order, since each resize is meant to grow the
  // list. Texts in A and D of one row give four entries with two empty ones between.
  for (const auto& [rn, row] : (*ws)->Rows()) {
    std::vector<std::string> texts;
    for (const auto& [cn, cell] : row.cells) {
      std::string t = impl_->Text(cell);
      // Cells without text do not lengthen the row, so a row ends at its last cell with text, and
      // formatted but empty cells at its end do not show.
      if (t.empty()) continue;
      texts.resize(cn);
      texts[cn - 1] = std::move(t);
    }
    if (texts.empty()) continue;
    // Rows skipped on the way become empty lists, so the position in the result is always the row
    // number less one.
    out.resize(rn);
    out[rn - 1] = std::move(texts);
  }
  return out;
}

// The order matters. Formulas are unshared while the cells are still in place, the cells move
// next, and then the parts that belong to this sheet; MoveTables writes a header into the shifted
// cells. References follow in all sheets, as any of them may name this one. Charts and pivot
// sources come last and are searched in the whole package.
Result<void> Workbook::MoveCells(std::string_view sheet, const Shift& shift) {
  auto ws = Sheet(sheet);
  if (!ws) return std::unexpected(ws.error());
  // Shared formulas are written out per cell first: their master may move or go, and each cell's
  // references must move on their own.
  for (auto& s : impl_->sheets) {
    if (s.ws) s.ws->UnshareFormulas();
  }
  (*ws)->ShiftCells(shift);
  for (auto& s : impl_->sheets) {
    if (s.ws.get() != *ws) continue;
    impl_->MoveTables(s, shift);
    impl_->MoveComments(s, shift);
    impl_->MovePivotTables(s, shift);
    impl_->MoveDrawings(s, shift);
  }
  for (auto& s : impl_->sheets) {
    if (!s.ws) continue;
    // The comparison tells each sheet whether it is the moved one, where references without a
    // sheet name move too.
    s.ws->MoveReferences(sheet, s.ws.get() == *ws, shift);
    // Any result may have changed (a sum over a whole column, a lookup into moved cells): none is kept,
    // and readers compute them all when they open the file.
    s.ws->DropCachedResults();
  }
  // Defined names, print areas and print titles name their sheets.
  for (auto n : Child(impl_->workbook.document_element(), "definedNames").children()) {
    if (n.type() != pugi::node_element || LocalName(n) != "definedName") continue;
    // Passing false leaves references without a sheet name alone, as a defined name stands on no
    // sheet of its own.
    n.text().set(MoveFormula(n.text().get(), sheet, false, shift).c_str());
  }
  impl_->MoveCharts(sheet, shift);
  impl_->MovePivotSources(sheet, shift);
  // The cached results were dropped above, so the saved file has to ask for a calculation.
  impl_->recalc = true;
  return {};
}

Result<void> Workbook::RemoveRow(std::string_view sheet, long long row) {
  if (auto ws = Sheet(sheet); !ws) return std::unexpected(ws.error());
  // Checked as long long before the cast to int, as 4294967297 would otherwise turn into row 1.
  if (row < 1 || row > kMaxRows) return Fail("invalid row number " + std::to_string(row));
  return MoveCells(sheet, {Shift::Axis::kRow, static_cast<int>(row), -1});
}

Result<void> Workbook::InsertRow(std::string_view sheet, long long row) {
  if (auto ws = Sheet(sheet); !ws) return std::unexpected(ws.error());
  if (row < 1 || row > kMaxRows) return Fail("invalid row number " + std::to_string(row));
  return MoveCells(sheet, {Shift::Axis::kRow, static_cast<int>(row), +1});
}

Result<void> Workbook::RemoveColumn(std::string_view sheet, std::string_view letters) {
  if (auto ws = Sheet(sheet); !ws) return std::unexpected(ws.error());
  // A bad column name is reported before anything moves, so a failed call changes nothing.
  auto col = ParseColumn(letters);
  if (!col) return std::unexpected(col.error());
  return MoveCells(sheet, {Shift::Axis::kColumn, *col, -1});
}

Result<void> Workbook::InsertColumn(std::string_view sheet, std::string_view letters) {
  if (auto ws = Sheet(sheet); !ws) return std::unexpected(ws.error());
  auto col = ParseColumn(letters);
  if (!col) return std::unexpected(col.error());
  return MoveCells(sheet, {Shift::Axis::kColumn, *col, +1});
}

Result<void> Workbook::SetColumnWidth(std::string_view sheet, std::string_view from, std::string_view to,
                                      double width) {
  auto ws = Sheet(sheet);
  if (!ws) return std::unexpected(ws.error());
  auto a = ParseColumn(from);
  if (!a) return std::unexpected(a.error());
  auto b = ParseColumn(to);
  if (!b) return std::unexpected(b.error());
  // Written as a negation so that NaN, for which both comparisons are false, is refused too.
  if (!(width >= 0 && width <= 255)) return Fail("column width must be from 0 to 255");
  (*ws)->SetWidth(*a, *b, width);
  return {};
}

Result<double> Workbook::ColumnWidth(std::string_view sheet, std::string_view letters) const {
  auto ws = Sheet(sheet);
  if (!ws) return std::unexpected(ws.error());
  auto col = ParseColumn(letters);
  if (!col) return std::unexpected(col.error());
  // Widths are stored for spans of columns, so the column is looked for between min and max. A
  // span without a width attribute is passed over, and 0 means that no width is set.
  for (const auto& r : (*ws)->Columns()) {
    if (*col < r.min || *col > r.max) continue;
    for (const auto& [k, v] : r.attrs) {
      if (k == "width") return std::strtod(v.c_str(), nullptr);
    }
  }
  return 0.0;
}

Result<int> Workbook::NewStyle(std::string_view description) {
  auto spec = ParseStyleText(description);
  if (!spec) return std::unexpected(spec.error());
  // An index that was past the end of the list may be remembered as "not a date"; the new format
  // can take that very index, so the memory is cleared.
  impl_->date_codes.clear();
  return static_cast<int>(impl_->styles.AddFontFormat(*spec));
}

Result<void> Workbook::SetCellStyle(std::string_view sheet, std::string_view from, std::string_view to,
                                    int style) {
  auto ws = Sheet(sheet);
  if (!ws) return std::unexpected(ws.error());
  auto a = ParseCell(from);
  if (!a) return std::unexpected(a.error());
  auto b = ParseCell(to);
  if (!b) return std::unexpected(b.error());
  if (style < 0) return Fail("invalid style number " + std::to_string(style));
  // The corners may be given in any order: "D10" to "B2" covers the same block as "B2" to "D10".
  int c0 = std::min(a->col, b->col), c1 = std::max(a->col, b->col);
  int r0 = std::min(a->row, b->row), r1 = std::max(a->row, b->row);
  // Multiplied as size_t because a whole sheet, 16384 by 1048576 cells, does not fit a 32-bit int.
  if (static_cast<std::size_t>(c1 - c0 + 1) * static_cast<std::size_t>(r1 - r0 + 1) > kMaxStyledCells) {
    return Fail("style range " + std::string(from) + ":" + std::string(to) + " holds too many cells");
  }
  for (int r = r0; r <= r1; ++r) {
    for (int c = c0; c <= c1; ++c) {
      // The font goes onto the cell's own format, so a date stays a date and a fill stays.
      Cell& cell = (*ws)->At({c, r});
      // WithFontOf remembers each pair, so a large block of equal cells ends up sharing one merged
      // format.
      cell.style = impl_->styles.WithFontOf(cell.style, static_cast<std::uint32_t>(style));
    }
  }
  return {};
}

Result<Workbook::FontInfo> Workbook::CellFont(std::string_view sheet, std::string_view cell) const {
  auto ws = Sheet(sheet);
  if (!ws) return std::unexpected(ws.error());
  auto ref = ParseCell(cell);
  if (!ref) return std::unexpected(ref.error());
  const Cell* c = (*ws)->Find(*ref);
  pugi::xml_document doc;
  // Works on a parsed copy of the style sheet, as Styles does not give out its document. Each call
  // serialises and parses all the styles, which is costly in a loop over many cells.
  ParsePart(doc, impl_->styles.Serialize());
  auto root = doc.document_element();
  std::vector<pugi::xml_node> xfs, fonts;
  // Only elements are collected, so that positions agree with the indexes in the file even when
  // there are comments between them.
  for (auto x : Child(root, "cellXfs").children()) {
    if (x.type() == pugi::node_element) xfs.push_back(x);
  }
  for (auto f : Child(root, "fonts").children()) {
    if (f.type() == pugi::node_element) fonts.push_back(f);
  }
  // A cell that was never stored has format 0, the workbook's default.
  std::uint32_t xf = c ? c->style : 0;
  if (xf >= xfs.size()) return FontInfo{};
  unsigned font_id = xfs[xf].attribute("fontId").as_uint(0);
  if (font_id >= fonts.size()) return FontInfo{};
  auto f = fonts[font_id];
  FontInfo info;
  info.bold = static_cast<bool>(Child(f, "b"));
  info.italic = static_cast<bool>(Child(f, "i"));
  info.underline = static_cast<bool>(Child(f, "u"));
  info.size = Child(f, "sz").attribute("val").value();
  info.family = Child(f, "name").attribute("val").value();
  return info;
}

Result<void> Workbook::Save() {
  // A workbook made by New has no path, so it must be written with SaveAs.
  if (path_.empty()) return Fail("no path is defined for the workbook");
  return SaveAs(path_);
}

Result<void> Workbook::SaveAs(const std::string& path) {
  // The whole file is built in memory first, so an error here leaves the file on disk as it was.
  auto bytes = impl_->Serialize();
  if (!bytes) return std::unexpected(bytes.error());
  std::error_code ec;
  // The form with an error code does not throw; a path that does not exist yet is simply no
  // directory, and writing goes on.
  if (fs::is_directory(path, ec)) return Fail("save " + path + ": is a directory");
  return platform::WriteFileAtomic(path, *bytes);
}

}  // namespace kv::lib::xlsx
