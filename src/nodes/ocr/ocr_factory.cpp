// The console line of a node that was not created.
#include "nodes/ocr/ocr_factory.h"

#include "json/decode.h"
#include "json/writer.h"
#include "runtime/log.h"
#include "runtime/node.h"

namespace kv::nodes::ocr {

void ReportNotCreated(std::string_view type, std::string_view config, const runtime::Error& e) {
  runtime::CommonProperties common;
  (void)json::Decode(config, common);  // what decodes names the node; the rest stays empty
  runtime::LogError(std::string(type) + " node " + json::Quote(common.Name) + " (" + common.Guid +
                    ") was not created: " + e.Code + ": " + e.Message);
}

}  // namespace kv::nodes::ocr
