// The "image-click-type" node type: finds its first target relative to the target's anchor, clicks into it
// and types a text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/decode.h"
#include "lib/desktopkit/anchor.h"
#include "lib/desktopkit/region.h"
#include "nodes/image/image_node.h"
#include "runtime/var.h"

namespace kv::nodes::image {

struct ClickTypeNodeConfig {
  runtime::CommonProperties Common;
  std::optional<runtime::Var> InText;  // the text to type
  std::string Image;                   // the reference screenshot
  std::vector<lib::desktopkit::Region> Regions;
  float OptConfidence = 0;
  std::int64_t OptCpm = 0;  // characters per minute, 0 to 1000
  bool OptClearText = false;
  bool OptEnter = false;
};
KV_JSON_RECORD(ClickTypeNodeConfig, KV_EMBED(Common), KV_FIELD(InText), KV_FIELD(Image), KV_FIELD(Regions),
               KV_FIELD(OptConfidence), KV_FIELD(OptCpm), KV_FIELD(OptClearText), KV_FIELD(OptEnter))

// Acts on the first target only, a quarter of its percent size (taken as pixels) inside its corner. The
// anchor position found is kept for later messages. No output: the input passes on. A configuration
// without a target fails each message as a fault inside the node.
class ClickTypeNode : public runtime::Worker<ClickTypeNode, ClickTypeNodeConfig> {
 public:
  explicit ClickTypeNode(ClickTypeNodeConfig config);
  static runtime::NodeCodes Codes() {
    return ImageCodes("Core.Image.ClickType", "Core.Image.ClickType.OnMessage");
  }

  // Clicks at the point and types the text with the node's options.
  runtime::Outcome<> SetText(int x, int y, const std::string& text);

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
