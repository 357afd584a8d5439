// The message pattern of the node types that carry a message on unchanged (begin, end, go-to, label):
// wait DelayBefore, decode (a message that does not decode fails at once), an optional step of the node's
// own, encode the decoded message again, wait DelayAfter. With ContinueOnError a failure after the decode
// is dropped and the input passes on unchanged.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

#include "runtime/node.h"

namespace kv::nodes::flow {

using PassStep = std::function<runtime::Outcome<>(std::string_view raw, const nlohmann::json& msg)>;

// parse_code: the type's code for a message that does not decode ("Message parse error"). An output that
// cannot be encoded fails with "Core.ErrInternal" and the encoder's text.
runtime::Outcome<runtime::Output> PassThrough(const runtime::CommonProperties& common,
                                              std::string_view parse_code, std::string_view msg,
                                              const PassStep& step = {});

}  // namespace kv::nodes::flow
