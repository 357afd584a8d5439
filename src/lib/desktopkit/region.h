// The rectangles a flow designer draws on a reference screenshot: anchors (distinctive pieces searched on
// the screen) and targets (places to act on, each placed relative to its anchor), and the order in which
// a node acts on its targets.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "json/decode.h"

namespace kv::lib::desktopkit {

struct RegionData {
  std::string Namespace;   // a target's action; unused for an anchor
  std::string Label;       // an anchor's label is the key of its cached screen position
  std::string Parent;      // empty for an anchor; a target's anchor Guid
  std::string Properties;  // a target's action options: a JSON object written as text
};
KV_JSON_RECORD(RegionData, KV_FIELD(Namespace), KV_FIELD(Label), KV_FIELD(Parent), KV_FIELD(Properties))

// Edges and sizes are percentages of the reference image's width and height.
struct Region {
  float X = 0;
  float Y = 0;
  float Width = 0;
  float Height = 0;
  std::string Guid;
  RegionData Data;  // a region written without it is an anchor with an empty label
};
KV_JSON_RECORD(Region, KV_FIELD(X), KV_FIELD(Y), KV_FIELD(Width), KV_FIELD(Height), KV_FIELD(Guid),
               KV_FIELD(Data))

struct TargetRegion {
  std::string namespace_;
  std::string label;
  nlohmann::json properties = nlohmann::json::object();  // always an object
  float x = 0, y = 0, width = 0, height = 0;             // percent, as configured
  Region anchor;                                         // a copy of the target's anchor
};

// The top-left corner of an anchor found on the screen, in screen pixels.
struct ScreenAnchor {
  int x = 0;
  int y = 0;
  bool operator==(const ScreenAnchor&) const = default;
};

// The targets of `regions` in action order: grouped by their anchor's place among the anchors (the
// first anchor's targets first), in configuration order within one anchor. A later anchor with the same
// Guid replaces the earlier one, also in its place; targets whose Parent names no anchor are dropped;
// a Properties text that is not a JSON object leaves the properties empty.
std::vector<TargetRegion> GetRegions(const std::vector<Region>& regions);

}  // namespace kv::lib::desktopkit
