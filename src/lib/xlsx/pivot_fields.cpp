// Pivot cache fields and the pivot table fields that name them by number, renumbered for a removed or
// inserted source column.
#include "lib/xlsx/pivot_fields.h"

#include <string_view>
#include <vector>

#include "lib/xlsx/xml_util.h"

namespace kv::lib::xlsx {

namespace {

std::vector<pugi::xml_node> ChildElements(const pugi::xml_node& parent, std::string_view local) {
  std::vector<pugi::xml_node> out;
  for (auto c : parent.children()) {
    if (c.type() == pugi::node_element && LocalName(c) == local) out.push_back(c);
  }
  return out;
}

bool FromSource(const pugi::xml_node& field) { return field.attribute("databaseField").as_bool(true); }

// The list's count of its `item` elements set again; a list left empty goes when `drop_empty` says so
// (the lists of fields on rows, columns, pages and values hold at least one).
void Recount(pugi::xml_node list, std::string_view item, bool drop_empty) {
  if (!list) return;
  auto n = ChildElements(list, item).size();
  if (n == 0 && drop_empty) {
    list.parent().remove_child(list);
    return;
  }
  if (auto a = list.attribute("count")) a.set_value(static_cast<unsigned long long>(n));
}

// The field number in attribute `name` mapped; false when it named the removed field.
bool MapAttribute(pugi::xml_node n, const char* name, const FieldShift& shift) {
  auto a = n.attribute(name);
  if (!a) return true;
  auto mapped = shift.Map(a.as_llong(-1));
  if (!mapped) return false;
  if (*mapped != a.as_llong(-1)) a.set_value(*mapped);
  return true;
}

}  // namespace

std::optional<FieldShift> SourceColumnField(pugi::xml_node definition, int column, int width, int delta) {
  auto fields = ChildElements(Child(definition, "cacheFields"), "cacheField");
  std::vector<int> source;  // the cache field of each source column
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (FromSource(fields[i])) source.push_back(static_cast<int>(i));
  }
  if (static_cast<int>(source.size()) != width || column < 0 || column > width) return std::nullopt;
  if (delta < 0 && column == width) return std::nullopt;
  int at = column < width ? source[column] : source.empty() ? 0 : source.back() + 1;
  return FieldShift{at, delta, static_cast<int>(fields.size())};
}

void RenumberCacheFields(pugi::xml_node definition, const FieldShift& shift, const std::string& wanted) {
  auto list = Child(definition, "cacheFields");
  auto fields = ChildElements(list, "cacheField");
  if (shift.delta < 0) {
    if (shift.at < static_cast<int>(fields.size())) list.remove_child(fields[shift.at]);
  } else {
    std::string name = wanted;
    for (int n = 2;; ++n) {
      bool used = false;
      for (auto f : fields) used = used || name == f.attribute("name").value();
      if (!used) break;
    }
    auto made = InsertChildBefore(
        list, "cacheField", shift.at < static_cast<int>(fields.size()) ? fields[shift.at] : pugi::xml_node());
    made.append_attribute("name") = name.c_str();
    made.append_attribute("numFmtId") = 0;
    // Its one shared value is the blank every record holds.
    auto items = AppendChild(made, "sharedItems");
    items.append_attribute("containsNonDate") = 0;
    items.append_attribute("containsString") = 0;
    items.append_attribute("containsBlank") = 1;
    items.append_attribute("count") = 1;
    AppendChild(items, "m");
  }
  Recount(list, "cacheField", false);
  // Groupings name the field they group (base) and the field grouping them further (par).
  for (auto f : ChildElements(list, "cacheField")) {
    auto group = Child(f, "fieldGroup");
    for (const char* name : {"par", "base"}) {
      if (!MapAttribute(group, name, shift)) group.remove_attribute(name);
    }
  }
}

void RenumberCacheRecords(pugi::xml_node records, int record_index, int delta) {
  for (auto r : ChildElements(records, "r")) {
    std::vector<pugi::xml_node> values;
    for (auto v : r.children()) {
      if (v.type() == pugi::node_element) values.push_back(v);
    }
    bool within = record_index < static_cast<int>(values.size());
    if (delta < 0) {
      if (within) r.remove_child(values[record_index]);
      continue;
    }
    auto x = InsertChildBefore(r, "x", within ? values[record_index] : pugi::xml_node());
    x.append_attribute("v") = 0;
  }
}

void RenumberPivotTable(pugi::xml_node table, const FieldShift& shift) {
  auto fields = Child(table, "pivotFields");
  auto list = ChildElements(fields, "pivotField");
  if (shift.delta < 0) {
    if (shift.at < static_cast<int>(list.size())) fields.remove_child(list[shift.at]);
  } else if (fields) {
    auto made = InsertChildBefore(
        fields, "pivotField", shift.at < static_cast<int>(list.size()) ? list[shift.at] : pugi::xml_node());
    made.append_attribute("showAll") = 0;
  }
  Recount(fields, "pivotField", false);
  if (shift.delta > 0) {
    // Field numbers past the new field move on; nothing else changes.
    for (auto hit : table.select_nodes(".//*[@x or @fld or @baseField or @field]")) {
      auto n = hit.node();
      std::string_view name = LocalName(n);
      if (name == "field") MapAttribute(n, "x", shift);
      if (name == "pageField" || name == "dataField" || name == "filter") MapAttribute(n, "fld", shift);
      if (name == "dataField") MapAttribute(n, "baseField", shift);
      if (name == "pivotArea" || name == "reference") MapAttribute(n, "field", shift);
    }
    return;
  }
  auto uses = [&] {
    std::size_t n = 0;
    for (const char* axis : {"rowFields", "colFields"})
      n += ChildElements(Child(table, axis), "field").size();
    return n + ChildElements(Child(table, "pageFields"), "pageField").size() +
           ChildElements(Child(table, "dataFields"), "dataField").size();
  };
  std::size_t used = uses();
  for (const char* axis : {"rowFields", "colFields"}) {
    auto n = Child(table, axis);
    for (auto f : ChildElements(n, "field")) {
      if (!MapAttribute(f, "x", shift)) n.remove_child(f);
    }
  }
  auto pages = Child(table, "pageFields");
  for (auto f : ChildElements(pages, "pageField")) {
    if (!MapAttribute(f, "fld", shift)) pages.remove_child(f);
  }
  auto data = Child(table, "dataFields");
  for (auto f : ChildElements(data, "dataField")) {
    if (!MapAttribute(f, "fld", shift)) {
      data.remove_child(f);
      continue;
    }
    // A value shown relative to the removed field is shown as it is.
    if (!MapAttribute(f, "baseField", shift)) {
      for (const char* name : {"showDataAs", "baseField", "baseItem"}) f.remove_attribute(name);
    }
  }
  auto filters = Child(table, "filters");
  for (auto f : ChildElements(filters, "filter")) {
    if (!MapAttribute(f, "fld", shift)) filters.remove_child(f);
  }
  // A format or a sort scope of an area that names the removed field goes with it.
  std::vector<pugi::xml_node> areas;
  for (auto hit : table.select_nodes(".//*[local-name()='pivotArea']")) areas.push_back(hit.node());
  for (auto area : areas) {
    bool gone = !MapAttribute(area, "field", shift);
    auto refs = Child(area, "references");
    for (auto r : ChildElements(refs, "reference")) gone = !MapAttribute(r, "field", shift) || gone;
    if (!gone) continue;
    auto holder = area.parent();
    std::string_view kind = LocalName(holder);
    if (kind == "format" || kind == "chartFormat" || kind == "autoSortScope")
      holder.parent().remove_child(holder);
    else
      holder.remove_child(area);
  }
  for (auto list_name : {"formats", "chartFormats", "conditionalFormats"}) {
    auto l = Child(table, list_name);
    if (!l) continue;
    for (auto cf : ChildElements(l, "conditionalFormat")) {
      auto pa = Child(cf, "pivotAreas");
      Recount(pa, "pivotArea", false);
      if (ChildElements(pa, "pivotArea").empty()) l.remove_child(cf);
    }
    std::string item(list_name);
    item.pop_back();
    Recount(l, item, true);
  }
  // The values stand as a field of their own (-2) only while there are two or more.
  if (ChildElements(Child(table, "dataFields"), "dataField").size() < 2) {
    for (const char* axis : {"rowFields", "colFields"}) {
      auto n = Child(table, axis);
      for (auto f : ChildElements(n, "field")) {
        if (f.attribute("x").as_llong(0) == -2) n.remove_child(f);
      }
    }
  }
  Recount(Child(table, "rowFields"), "field", true);
  Recount(Child(table, "colFields"), "field", true);
  Recount(Child(table, "pageFields"), "pageField", true);
  Recount(Child(table, "dataFields"), "dataField", true);
  Recount(Child(table, "filters"), "filter", true);
  if (uses() == used) return;
  for (const char* items : {"rowItems", "colItems"}) {
    if (auto n = Child(table, items)) table.remove_child(n);
  }
  if (!Child(table, "pageFields")) {
    auto location = Child(table, "location");
    for (const char* name : {"rowPageCount", "colPageCount"}) location.remove_attribute(name);
  }
}

}  // namespace kv::lib::xlsx
