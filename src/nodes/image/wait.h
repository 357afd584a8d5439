// The "image-wait" node type: holds the message until its image shows on the screen or vanishes from it,
// or until a time-out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/decode.h"
#include "nodes/image/image_node.h"
#include "runtime/var.h"

namespace kv::nodes::image {

struct WaitNodeConfig {
  runtime::CommonProperties Common;
  std::string Image;
  float OptConfidence = 0;
  std::string OptCondition;                // "to-appear" or "to-disappear"
  std::optional<runtime::Var> OptTimeout;  // whole seconds; 0 waits without limit
};
KV_JSON_RECORD(WaitNodeConfig, KV_EMBED(Common), KV_FIELD(Image), KV_FIELD(OptConfidence),
               KV_FIELD(OptCondition), KV_FIELD(OptTimeout))

// Checks the screen every 200 ms, the first check 200 ms after the start. "to-appear" ends when the score
// is above the option, "to-disappear" when it is below (equal meets neither; any other condition never
// ends). A time-out other than 0 ends the wait once more than that many seconds have passed (a negative
// one after the first check). A flow stop ends the wait at once. No output: the input passes on.
class WaitNode : public runtime::Worker<WaitNode, WaitNodeConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() { return ImageCodes("Core.Image.W", "Core.Image.Wait.ErrOnMessage"); }

  // The polling loop; fails with "Wait image timed out", "Empty image", the capture's failure text or,
  // when the flow stops, "Wait image stopped".
  Result<void> wait(std::int64_t timeout);

 protected:
  runtime::Outcome<> Check() override;
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;
};

}  // namespace kv::nodes::image
