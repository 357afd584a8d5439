// Where a sheet's drawing places its charts, pictures and shapes (anchors to cells), and how they follow
// inserted and removed rows and columns.
#pragma once

#include <pugixml.hpp>
#include <string>
#include <vector>

#include "lib/xlsx/references.h"

namespace kv::lib::xlsx {

// The anchors of the drawing after the shift. An object that moves and sizes with its cells (a two-cell
// anchor, the default) has each corner follow its cell: it grows with a row or column inserted inside it,
// shrinks with one removed, and a corner in a removed row or column stays at that place; an object lying
// wholly in the removed row or column goes, as spreadsheet programs remove it. An object that moves without
// sizing (a one-cell anchor, or editAs="oneCell") keeps its size and moves with the row or column of its
// top-left corner; when that one is removed it stays at the place. An absolute one stays. Returns whether
// anything changed; `unused` gets the relationships (ids) that only removed objects used.
bool MoveAnchors(pugi::xml_document& drawing, const Shift& shift, std::vector<std::string>* unused);

}  // namespace kv::lib::xlsx
