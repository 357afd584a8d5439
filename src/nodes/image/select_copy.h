// The "image-select-copy" node type: finds its first target relative to the target's anchor, clicks into
// it, selects all, copies, and stores the copied text.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json/decode.h"
#include "lib/desktopkit/anchor.h"
#include "lib/desktopkit/region.h"
#include "nodes/image/image_node.h"
#include "runtime/var.h"

namespace kv::nodes::image {

struct SelectCopyNodeConfig {
  runtime::CommonProperties Common;
  std::string Image;  // the reference screenshot
  std::vector<lib::desktopkit::Region> Regions;
  std::optional<runtime::Var> OutText;  // where the copied text goes
  float OptConfidence = 0;
};
KV_JSON_RECORD(SelectCopyNodeConfig, KV_EMBED(Common), KV_FIELD(Image), KV_FIELD(Regions), KV_FIELD(OutText),
               KV_FIELD(OptConfidence))

// Acts on the first target only, a quarter of its percent size (taken as pixels) inside its corner. The
// copied text (empty when nothing was copied) stays on the clipboard. The anchor position found is kept
// for later messages.
class SelectCopyNode : public runtime::Worker<SelectCopyNode, SelectCopyNodeConfig> {
 public:
  explicit SelectCopyNode(SelectCopyNodeConfig config);
  static runtime::NodeCodes Codes() {
    return ImageCodes("Core.Image.SelectCopy", "Core.Image.SelectCopy.ErrOnMessage");
  }
  // A record whose regions hold no target: "Core.Image.SelectCopy.ErrNoTarget" "No target selected".
  static runtime::Outcome<> Validate(const SelectCopyNodeConfig& c) {
    return RequireTarget(c.Regions, "Core.Image.SelectCopy.ErrNoTarget");
  }

  // Clicks at the point, selects all and copies; the copied text.
  runtime::Outcome<std::string> GetText(int x, int y);

  const std::vector<lib::desktopkit::TargetRegion>& regions() const { return regions_; }

 protected:
  runtime::Outcome<> Check() override;
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;

 private:
  std::vector<lib::desktopkit::TargetRegion> regions_;
  lib::desktopkit::AnchorSearch search_;
};

}  // namespace kv::nodes::image
