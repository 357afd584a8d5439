// Drawing anchors (rows and columns counted from 0 there, with offsets into the cell) moved with the cells.
#include "lib/xlsx/anchors.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>

#include "lib/xlsx/cell_ref.h"
#include "lib/xlsx/xml_util.h"

namespace kv::lib::xlsx {

namespace {

constexpr std::string_view kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// The namespace bound to `prefix` where `n` stands.
std::string_view Namespace(pugi::xml_node n, std::string_view prefix) {
  std::string attr = "xmlns:" + std::string(prefix);
  for (; n; n = n.parent()) {
    if (auto a = n.attribute(attr.c_str())) return a.value();
  }
  return {};
}

// The relationship ids the element and its descendants name (r:id, r:embed, r:link, ...).
void RelIds(pugi::xml_node n, std::set<std::string>* out) {
  for (auto a : n.attributes()) {
    std::string_view name = a.name();
    auto colon = name.find(':');
    if (colon == std::string_view::npos || name.starts_with("xmlns")) continue;
    if (Namespace(n, name.substr(0, colon)) == kRelNs) out->insert(a.value());
  }
  for (auto c : n.children()) {
    if (c.type() == pugi::node_element) RelIds(c, out);
  }
}

// A corner of an anchor on the shifted axis: the row or column (from 0) and the offset into it.
struct Corner {
  pugi::xml_node index, offset;
  long long at = 0, off = 0;
  explicit Corner(pugi::xml_node marker, bool rows)
      : index(Child(marker, rows ? "row" : "col")), offset(Child(marker, rows ? "rowOff" : "colOff")) {
    at = index.text().as_llong(0);
    off = offset.text().as_llong(0);
  }
  bool Before(const Corner& o) const { return at < o.at || (at == o.at && off < o.off); }
};

}  // namespace

bool MoveAnchors(pugi::xml_document& drawing, const Shift& shift, std::vector<std::string>* unused) {
  bool rows = shift.axis == Shift::Axis::kRow;
  const long long line = shift.at - 1, last = (rows ? kMaxRows : kMaxColumns) - 1;
  bool changed = false;
  std::vector<pugi::xml_node> anchors, removed;
  for (auto hit : drawing.select_nodes("//*[local-name()='twoCellAnchor' or local-name()='oneCellAnchor']"))
    anchors.push_back(hit.node());
  for (auto anchor : anchors) {
    auto from_marker = Child(anchor, "from"), to_marker = Child(anchor, "to");
    if (!from_marker) continue;
    std::string_view edit = anchor.attribute("editAs").value();
    bool two = LocalName(anchor) == "twoCellAnchor" && to_marker;
    if (two && edit == "absolute") continue;
    bool sized = two && edit != "oneCell";
    Corner from(from_marker, rows);
    std::optional<Corner> to;
    if (two) to.emplace(to_marker, rows);
    long long new_from = from.at, new_to = to ? to->at : 0, new_to_off = to ? to->off : 0,
              new_from_off = from.off;
    if (!sized) {
      // The object keeps its size: both corners go where the top-left one goes.
      if (from.at > line || (shift.delta > 0 && from.at == line)) {
        new_from += shift.delta;
        new_to += shift.delta;
      }
    } else {
      bool inside = to->at == line || (to->at == line + 1 && to->off == 0);
      if (shift.delta < 0 && from.at == line && inside) {
        removed.push_back(anchor);
        continue;
      }
      if (from.at > line || (shift.delta > 0 && from.at == line)) new_from += shift.delta;
      // A lower-right corner at the very start of a cell ends the object before that cell.
      if (to->at > line || (shift.delta > 0 && to->at == line && to->off > 0)) new_to += shift.delta;
      if (new_to < new_from || (new_to == new_from && new_to_off < new_from_off)) {
        new_to = new_from;
        new_to_off = new_from_off;
      }
    }
    auto set = [&](Corner& c, long long at, long long off) {
      at = std::clamp(at, 0LL, last);
      if (at != c.at && c.index) {
        c.index.text().set(at);
        changed = true;
      }
      if (off != c.off && c.offset) {
        c.offset.text().set(off);
        changed = true;
      }
    };
    set(from, new_from, new_from_off);
    if (to) set(*to, new_to, new_to_off);
  }
  std::vector<pugi::xml_node> nodes;
  for (auto anchor : removed) {
    // An object written with alternatives is removed with all of them.
    pugi::xml_node node = anchor;
    for (auto p = anchor.parent(); p && p != drawing.document_element(); p = p.parent()) {
      if (LocalName(p) == "AlternateContent") node = p;
    }
    if (std::find(nodes.begin(), nodes.end(), node) == nodes.end()) nodes.push_back(node);
  }
  std::set<std::string> gone, kept;
  for (auto node : nodes) {
    RelIds(node, &gone);
    node.parent().remove_child(node);
    changed = true;
  }
  if (unused && !gone.empty()) {
    RelIds(drawing.document_element(), &kept);
    for (const auto& id : gone) {
      if (!kept.contains(id)) unused->push_back(id);
    }
  }
  return changed;
}

}  // namespace kv::lib::xlsx
