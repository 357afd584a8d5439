// The small base of node types that do work, holding the pattern they share, so that a node type's own
// file holds only its own logic:
//   decode the message (a message that does not decode fails at once, even with ContinueOnError);
//   wait DelayBefore; Work (read inputs, do the work, write outputs into the decoded message);
//   encode the message; wait DelayAfter (only after a success); with ContinueOnError any failure after
//   the decode is dropped and the input passes on unchanged.
// Every wait ends early when the flow stops.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "json/writer.h"
#include "runtime/handler.h"
#include "runtime/node.h"
#include "runtime/runstate.h"

namespace kv::runtime {

// What Work asks the base to send.
struct Reply {
  std::optional<Output> output;  // nullopt: the decoded message, encoded again

  static Reply Encode() { return {}; }
  static Reply PassOn() { return {Output::None()}; }  // the input passes on unchanged
  static Reply Send(Output o) { return {std::move(o)}; }
};

class WorkerNode : public Node {
 public:
  Outcome<> OnClose(const Context&) override { return {}; }
  Outcome<Output> OnMessage(const Context& ctx, std::string_view msg) final {
    auto decoded = DecodeMessage(msg);
    if (!decoded) return Failed(parse_code_, "Message parse error");
    auto fail = [&](Error e) -> Outcome<Output> {
      if (common_.ContinueOnError) return Output::None();
      return std::unexpected(std::move(e));
    };
    Delay(common_.DelayBefore);
    auto reply = Work(ctx, msg, *decoded);
    if (!reply) return fail(std::move(reply).error());
    Output out;
    if (reply->output) {
      out = std::move(*reply->output);
    } else {
      auto text = json::Write(*decoded);
      if (!text) return fail(NewError(encode_code_, text.error().text));
      out = Output::One(std::move(*text));
    }
    Delay(common_.DelayAfter);
    return out;
  }

  const CommonProperties& common() const { return common_; }

 protected:
  // parse_code: the type's code for a message that does not decode (ends "OnMessage" or "ErrOnMessage");
  // encode_code: its code for an output that cannot be encoded.
  WorkerNode(CommonProperties common, std::string parse_code, std::string encode_code)
      : common_(std::move(common)), parse_code_(std::move(parse_code)), encode_code_(std::move(encode_code)) {}

  // The node's own work. raw: the message as received (for the value-reference reads); msg: the decoded
  // message (for the writes). A failure is returned to the engine unless ContinueOnError is set.
  virtual Outcome<Reply> Work(const Context& ctx, std::string_view raw, nlohmann::json& msg) = 0;

 private:
  CommonProperties common_;
  std::string parse_code_;
  std::string encode_code_;
};

// The factory of a node type whose record is Config (with its CommonProperties in a member `Common`) and
// whose node is built as N(Config): decode (failure: create_code "Config parse error"), then CreateNode.
template <class N, class Config>
class RecordFactory : public NodeFactory {
 public:
  explicit RecordFactory(std::string create_code) : create_code_(std::move(create_code)) {}
  Outcome<> OnCreate(const Context&, std::string_view config) override {
    auto rec = DecodeConfig<Config>(config, create_code_);
    if (!rec) return std::unexpected(std::move(rec).error());
    CommonProperties common = rec->Common;
    CreateNode(common.Scope, common.Guid, common.Name, std::make_shared<N>(std::move(*rec)));
    return {};
  }

 private:
  std::string create_code_;
};

}  // namespace kv::runtime
