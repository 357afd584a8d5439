// Ordering of targets.
#include "lib/desktopkit/region.h"

#include <algorithm>
#include <map>
#include <utility>

#include "json/parse.h"

namespace kv::lib::desktopkit {

// Two passes: the first numbers the regions without a Parent and indexes them by Guid, so a target
// may precede its anchor in the list. The second pairs each target with its anchor's number, and a
// stable sort on that number keeps the configuration order among equals.
std::vector<TargetRegion> GetRegions(const std::vector<Region>& regions) {
  struct Anchor {
    const Region* region;
    int index;
  };
  std::map<std::string, Anchor> anchors;
  int next = 0;
  for (const Region& r : regions) {
    if (!r.Data.Parent.empty()) continue;
    // For anchors A, B, A the numbers are 0, 1, 2; the second A overwrites the first, so A ends at
    // 2, behind B.
    anchors[r.Guid] = Anchor{&r, next++};
  }
  std::vector<std::pair<int, TargetRegion>> targets;
  for (const Region& r : regions) {
    if (r.Data.Parent.empty()) continue;
    auto it = anchors.find(r.Data.Parent);
    if (it == anchors.end()) continue;
    TargetRegion t;
    t.namespace_ = r.Data.Namespace;
    t.label = r.Data.Label;
    auto props = json::Parse(r.Data.Properties);
    if (props && props->is_object()) t.properties = std::move(*props);
    t.x = r.X;
    t.y = r.Y;
    t.width = r.Width;
    t.height = r.Height;
    t.anchor = *it->second.region;
    targets.emplace_back(it->second.index, std::move(t));
  }
  std::stable_sort(targets.begin(), targets.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<TargetRegion> out;
  out.reserve(targets.size());
  for (auto& t : targets) out.push_back(std::move(t.second));
  return out;
}

}  // namespace kv::lib::desktopkit
