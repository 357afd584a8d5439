// The "image-find" node type: searches its image on the screen and writes where it was found and how well
// it matched into the message.
#pragma once

#include <optional>
#include <string>

#include "json/decode.h"
#include "nodes/image/image_node.h"
#include "runtime/var.h"

namespace kv::nodes::image {

struct FindNodeConfig {
  runtime::CommonProperties Common;
  std::string Image;  // base64 of an image file
  std::optional<runtime::Var> OutX;
  std::optional<runtime::Var> OutY;
  std::optional<runtime::Var> OutConfidence;
  float OptConfidence = 0;
};
KV_JSON_RECORD(FindNodeConfig, KV_EMBED(Common), KV_FIELD(Image), KV_FIELD(OutX), KV_FIELD(OutY),
               KV_FIELD(OutConfidence), KV_FIELD(OptConfidence))

// Writes x, y (top-left corner of the match at the scale found) and the score under the output names as
// top-level message keys, whatever their scopes. A score below the option fails before the outputs are
// looked at.
class FindNode : public runtime::Worker<FindNode, FindNodeConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() { return ImageCodes("Core.Image.Find", "Core.Image.Find.ErrOnMessage"); }

 protected:
  runtime::Outcome<> Check() override;
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;
};

}  // namespace kv::nodes::image
