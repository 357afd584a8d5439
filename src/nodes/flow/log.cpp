// The flow-log node's behaviour.
#include "nodes/flow/log.h"

#include "logging/filelog/filelog.h"
#include "runtime/events.h"
#include "runtime/value.h"
#include "utils/text_form.h"

namespace kv::nodes::flow {
namespace {

using logging::filelog::Severity;

// Writes a configured value to the flow's log and, for levels that map to a severity here, to the
// log file as well. "debug" and "trace" fall together with "info", while an unknown level gives
// nullopt and skips the file only.
std::optional<Severity> FileSeverity(std::string_view level) {
  if (level == "info" || level == "debug" || level == "trace") return Severity::kInfo;
  if (level == "warn") return Severity::kWarning;
  if (level == "error") return Severity::kError;
  return std::nullopt;
}

}  // namespace

runtime::Outcome<runtime::Reply> LogNode::Work(const runtime::Context&, std::string_view raw,
                                               nlohmann::json&) {
  auto value = runtime::GetInterfaceValue(raw, config_.InText);
  // The value is read before the level is checked, so a bad InText is the error reported when both
  // are wrong.
  if (!value) return std::unexpected(std::move(value).error());
  const std::string& level = config_.OptLevel;
  if (level.empty() || level == "_")
    return runtime::Failed("Core.Flow.Log.ErrLevel", "Log level must be selected");
  // Both logs get this same text form of the value.
  std::string text = utils::DefaultText(*value);
  (void)runtime::Log(level, text);
  if (auto s = FileSeverity(level)) logging::filelog::Print(*s, text);
  return runtime::Reply::PassOn();
}

}  // namespace kv::nodes::flow
