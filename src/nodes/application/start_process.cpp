// The start-process node's behaviour.
#include "nodes/application/start_process.h"

#include "platform/process.h"
#include "runtime/value.h"

namespace kv::nodes::application {

// Turns the node's inputs into a program and an argument list, starts it detached and writes the
// new id into the message. Splitting knows no quotes, so an argument that contains a space has to
// come from InCustomArgs.
std::vector<std::string> SplitArguments(const std::string& text) {
  std::vector<std::string> out;
  // Without this the loop would return one empty argument instead of none.
  if (text.empty()) return out;
  std::size_t start = 0;
  for (;;) {
    std::size_t space = text.find(' ', start);
    if (space == std::string::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, space - start));
    // After a trailing space, start equals the text's length; substr accepts that and adds a last
    // "", so "a " gives "a" and "".
    start = space + 1;
  }
}

runtime::Outcome<runtime::Reply> StartProcessNode::Work(const runtime::Context&, std::string_view raw,
                                                        nlohmann::json& msg) {
  auto program = runtime::GetStringValue(raw, config_.InFilePath);
  if (!program) return std::unexpected(std::move(program).error());
  if (program->empty())
    return runtime::Failed("Core.Applications.StartProcess.ErrInPath", "Input file path is empty");
  // A list holding just "" is not empty and still wins over InArguments.
  std::vector<std::string> args = config_.InCustomArgs;
  if (args.empty()) {
    auto text = runtime::GetStringValue(raw, config_.InArguments);
    if (!text) return std::unexpected(std::move(text).error());
    args = SplitArguments(*text);
  }
  auto pid = platform::StartDetached(*program, args);
  if (!pid) return runtime::Failed("Core.Application.StartProcess.ErrCommand", pid.error().text);
  // The program is already running here and keeps running if this fails.
  if (auto set = runtime::SetIntValue(msg, config_.OutPid, *pid); !set)
    return std::unexpected(std::move(set).error());
  return runtime::Reply::Encode();
}

}  // namespace kv::nodes::application
