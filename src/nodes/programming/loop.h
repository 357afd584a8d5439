// The "loop" node type: goes through a list that the message or a variable holds, one item each time the
// message comes back (the flow wires port 0 through the loop body back to this node's input), and sends
// the message on port 1 when the list is done. Each step runs in a fresh interpreter.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "json/decode.h"
#include "runtime/node.h"
#include "runtime/var.h"
#include "runtime/worker.h"

namespace kv::nodes::programming {

struct ForEachConfig {
  runtime::CommonProperties Common;       // its Scope is the id of the subflow that holds the node
  std::optional<runtime::Var> OptInput;   // the list: "Message", "Global" or "Flow" and a name
  std::optional<runtime::Var> OptOutput;  // the message member ("Message" scope) that gets the current item
};
KV_JSON_RECORD(ForEachConfig, KV_EMBED(Common), KV_FIELD(OptInput), KV_FIELD(OptOutput))

// The state of one loop run: how many steps were taken for one message id.
struct ForEachContext {
  std::int64_t current = 0;
};

// Messages are told apart by their "id" member (a message without a text "id" is an internal fault), so
// several messages can loop through one node at once. The first message of an id starts the loop: a list
// with items sends the message with the first item on port 0; anything else (an empty list, no list)
// sends the incoming text unchanged on port 1. Each later message of that id takes the next item; past
// the end the message goes to port 1 and the id starts afresh next time. A failed step keeps the state
// as it was (a failed start leaves a state at step 0). The states go with the node at flow stop, and a
// step running when the flow stops ends then.
class ForEachNode : public runtime::Worker<ForEachNode, ForEachConfig> {
 public:
  // The two texts of a step: the message for port 0 (next item) and for port 1 (done); one is empty.
  struct Texts {
    std::string next;
    std::string done;
  };

  explicit ForEachNode(ForEachConfig config);
  static runtime::NodeCodes Codes();

  // One step script each; the caller holds mutex_. loopNext uses the step count of msgId's state.
  runtime::Outcome<Texts> loopStart(std::string_view msgId, std::string_view payload);
  runtime::Outcome<Texts> loopNext(std::string_view msgId, std::string_view payload);
  // The script fragments: the expression of the list, and the target of the item. The input name is
  // inserted as it is ("Message": msg.<name>; "Global"/"Flow": global.get("<name>") / flow.get(...),
  // where the name "_" counts as none).
  runtime::Outcome<std::string> InputCode() const;
  runtime::Outcome<std::string> OutputCode() const;

  // The number of message ids with a loop in progress.
  std::size_t Running();

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;

 private:
  runtime::Outcome<Texts> RunStep(bool start, std::string_view msgId, std::string_view payload,
                                  std::int64_t idx);

  std::optional<runtime::Var> input_;
  std::optional<runtime::Var> output_;
  std::mutex mutex_;
  std::map<std::string, ForEachContext, std::less<>> context_;
};

}  // namespace kv::nodes::programming
