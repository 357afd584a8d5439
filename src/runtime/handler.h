// The node handler: the one engine routine through which every created node receives its messages, and
// the two publishing operations of node outputs (EmitOutput) and trigger inputs (EmitInput).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "messaging/conn.h"
#include "platform/result.h"
#include "runtime/node.h"

namespace kv::runtime {

class NodeHandler : public std::enable_shared_from_this<NodeHandler> {
 public:
  NodeHandler(std::string scope, std::string guid, std::string name, std::shared_ptr<Node> node);

  // Handles one bus message of any of the node's subscriptions (see handler.cpp for the steps). Never
  // throws: a fault is written as "[Recovery] Handler error:" and the message is dropped. `plain`, when
  // the publisher gave it, is data's JSON text, taken instead of decompressing data.
  void Handler(std::string_view subject, std::string_view data,
               std::optional<std::string_view> plain = std::nullopt);
  // A subscription callback that keeps this handler alive while subscribed (for further subscriptions
  // of label, subflow and catch nodes).
  std::function<void(const messaging::Msg&)> Callback();

  const std::string& GUID() const { return guid_; }
  const std::string& Name() const { return name_; }
  const std::string& Scope() const { return scope_; }
  std::string Subject() const { return guid_ + ".>"; }
  void SetSubscription(std::shared_ptr<messaging::Subscription> sub);
  std::shared_ptr<messaging::Subscription> subscription() const;
  const std::shared_ptr<Node>& node() const { return node_; }

 private:
  void HandleClose();
  void HandleMessage(std::string_view guid, std::string_view data, std::optional<std::string_view> plain);
  // Routes a failure of this node's message (input: the decompressed message): not covered by a catch
  // node, up to the enclosing subflow or, at the top level, a "terminate" event; always Error.<guid>.
  void Route(std::string_view guid, Error& e, std::string_view input);

  std::string name_;
  std::string guid_;
  std::string scope_;
  // The two lines of every message, made once.
  std::string started_line_;
  std::string finished_line_;
  mutable std::mutex mu_;
  std::shared_ptr<messaging::Subscription> subscription_;
  std::shared_ptr<Node> node_;
  Run& run_;                  // the run the node belongs to (CurrentRun when it was made)
  const Context ctx_;         // what the node's operations are given: a view of run_
  const std::uint64_t flow_;  // the flow the node belongs to (CurrentFlow when it was made)
  std::atomic<bool> closed_{false};
  std::atomic<std::uint64_t> dropped_{0};  // messages dropped since the flow stopped
};

// The code of a node's failure whose output is larger than the bus's maximum payload.
inline constexpr std::string_view kMsgTooLargeCode = "Core.ErrMsgTooLarge";

// Sends one output of node guid along the wires of port: data (already in bus form) is published on
// "<target>.OnMessage" for each target of that port in wire order (none when the node has fewer ports),
// then the flow event "send" is sent. Publish failures are only logged. `plain` is output's JSON text when
// output is its compressed form; it goes along to the nodes of this process (see messaging::Send).
// Data over the bus's maximum payload, for a port with targets, is not sent and fails with a text that
// names its size and the limit, without "send" event (the node handler makes it the node's failure,
// "Core.ErrMsgTooLarge").
Result<void> EmitOutput(std::string_view guid, std::string output, int port,
                        std::optional<std::string_view> plain = std::nullopt);
// As above for a JSON value; a value that cannot be encoded prints "EmitOutput error: <error>" on standard
// output and fails.
Result<void> EmitOutput(std::string_view guid, const nlohmann::json& output, int port);

// Puts a new message into node guid: encoded (bytes as they are), compressed and published on
// "<guid>.OnMessage". Encoding ("EmitInput error: <error>" on standard output) and compression failures
// are returned; a publish failure is only logged. A message over the bus's maximum payload is not sent: a
// console line copied to the file log says so, and the failure (naming its size and the limit) is
// returned. Nothing is sent from a thread that works for a stopped flow (see FlowScope), nor by EmitOutput.
Result<void> EmitInput(std::string_view guid, std::string input);
Result<void> EmitInput(std::string_view guid, const nlohmann::json& input);

}  // namespace kv::runtime
