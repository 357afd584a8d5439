// The "image-click" node type: searches its image on the screen and clicks relative to where it was found.
#pragma once

#include <string>

#include "json/decode.h"
#include "nodes/image/image_node.h"

namespace kv::nodes::image {

struct ClickNodeConfig {
  runtime::CommonProperties Common;
  float DeltaX = 0;  // offset of the click from the match's top-left corner, in template pixels
  float DeltaY = 0;
  std::string Image;  // base64 of an image file
  float OptConfidence = 0;
  std::string OptButtonType;   // "left", "right" or "center"; any other text is the left button
  std::string OptClickType;    // "single-click", "double-click", "down-click" or "press-release"
  std::string OptKeyModifier;  // a key name held during the click, or "none"
};
KV_JSON_RECORD(ClickNodeConfig, KV_EMBED(Common), KV_FIELD(DeltaX), KV_FIELD(DeltaY), KV_FIELD(Image),
               KV_FIELD(OptConfidence), KV_FIELD(OptButtonType), KV_FIELD(OptClickType),
               KV_FIELD(OptKeyModifier))

// Clicks at the match's corner plus the offsets grown or shrunk by the scale the image was found at. No
// output: the input passes on.
class ClickNode : public runtime::Worker<ClickNode, ClickNodeConfig> {
 public:
  using Worker::Worker;
  // A record that does not decode: "Core.Image.Click.ErrOnCreate" "Config parse error: <the decoder's text>".
  static runtime::NodeCodes Codes() {
    auto codes = ImageCodes("Core.Image.Click", "Core.Image.Click.OnMessage");
    codes.create_reason = true;
    return codes;
  }

  // The configured click at the screen point; scale is not used.
  runtime::Outcome<> Click(int x, int y, float scale);

 protected:
  runtime::Outcome<> Check() override;
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;
};

}  // namespace kv::nodes::image
