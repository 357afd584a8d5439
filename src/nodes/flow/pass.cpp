// The pass-through message pattern.
#include "nodes/flow/pass.h"

#include "json/writer.h"
#include "runtime/runstate.h"

namespace kv::nodes::flow {

// Takes a message through delay, decode, step and encode in sequence, leaving at the first
// failure. Failures of the step and of the encoding go through one lambda that consults
// ContinueOnError; a decode failure returns before that lambda and is reported regardless.
runtime::Outcome<runtime::Output> PassThrough(const runtime::CommonProperties& common,
                                              std::string_view parse_code, std::string_view msg,
                                              const PassStep& step) {
  runtime::Delay(common.DelayBefore);
  auto decoded = runtime::DecodeMessage(msg);
  if (!decoded) return runtime::Failed(std::string(parse_code), "Message parse error");
  auto fail = [&](runtime::Error e) -> runtime::Outcome<runtime::Output> {
    // A dropped failure returns at once, so DelayAfter is not waited.
    if (common.ContinueOnError) return runtime::Output::None();
    return std::unexpected(std::move(e));
  };
  if (step) {
    if (auto r = step(msg, *decoded); !r) return fail(std::move(r).error());
  }
  auto text = json::Write(*decoded);
  if (!text) return fail(runtime::NewError("Core.ErrInternal", text.error().text));
  runtime::Delay(common.DelayAfter);
  return runtime::Output::One(std::move(*text));
}

}  // namespace kv::nodes::flow
