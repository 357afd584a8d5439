// The one pipeline of node types that do work, holding the pattern they share, so that a node type's own
// file holds only its own logic:
//   decode the message; run the node's Check; wait DelayBefore; Work (read inputs, do the work, write
//   outputs into the decoded message); encode the message; wait DelayAfter (only after a success).
// With ContinueOnError a failure after the decode is dropped and the input passes on unchanged, except
// a fault (Faulted) and where the node type's Pipeline policy or the node itself (Check, Unguarded) says
// the failure must reach the engine. Every wait ends early when the flow stops.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "json/decode.h"
#include "json/writer.h"
#include "runtime/handler.h"
#include "runtime/node.h"
#include "runtime/runstate.h"

namespace kv::runtime {

// What Work asks the base to send.
struct Reply {
  std::optional<Output> output;  // nullopt: the decoded message, encoded again
  bool wait_after = true;        // false: sent without waiting DelayAfter

  static Reply Encode() { return {}; }
  static Reply PassOn() { return {Output::None()}; }  // the input passes on unchanged
  static Reply Send(Output o) { return {std::move(o)}; }
  // Sent at once: DelayAfter is not waited (a node that passes on without working, or waits itself).
  static Reply Done(Output o) { return {std::move(o), false}; }
};

// How one node type goes through the pipeline: the rules in which its node types differ.
struct Pipeline {
  std::string parse_code;   // a message that does not decode: parse_code "Message parse error"
  std::string encode_code;  // an output that cannot be encoded: encode_code with the writer's text
  // true: the base waits DelayBefore before Work; false: Work waits itself (WaitBefore), after its own
  // checks.
  bool wait_before = true;
  // ContinueOnError also drops a message that does not decode.
  bool drop_undecodable = false;
  // A failure with this code reaches the engine whatever ContinueOnError says (empty: none).
  std::string kept_code;
};

class WorkerNode : public Node {
 public:
  Outcome<> OnClose(const Context&) override { return {}; }
  Outcome<Output> OnMessage(const Context& ctx, std::string_view msg) final {
    unguarded_ = false;
    auto decoded = Decode(msg);
    if (!decoded) {
      if (policy_.drop_undecodable && common_.ContinueOnError) return Output::None();
      return Failed(policy_.parse_code, "Message parse error");
    }
    if (auto checked = Check(); !checked) return std::unexpected(std::move(checked).error());
    auto fail = [&](Error e) -> Outcome<Output> {
      bool kept = e.Fault || unguarded_ || (!policy_.kept_code.empty() && e.Code == policy_.kept_code);
      if (common_.ContinueOnError && !kept) return Output::None();
      return std::unexpected(std::move(e));
    };
    if (policy_.wait_before) WaitBefore();
    auto reply = Work(ctx, msg, *decoded);
    if (!reply) return fail(std::move(reply).error());
    Output out;
    if (reply->output) {
      out = std::move(*reply->output);
    } else {
      auto text = json::Write(*decoded);
      if (!text) return fail(NewError(policy_.encode_code, text.error().text));
      out = Output::One(std::move(*text));
    }
    if (reply->wait_after) Delay(common_.DelayAfter);
    return out;
  }

  const CommonProperties& common() const { return common_; }

 protected:
  // parse_code: the type's code for a message that does not decode (ends "OnMessage" or "ErrOnMessage");
  // encode_code: its code for an output that cannot be encoded.
  WorkerNode(CommonProperties common, std::string parse_code, std::string encode_code)
      : WorkerNode(std::move(common),
                   Pipeline{.parse_code = std::move(parse_code), .encode_code = std::move(encode_code)}) {}
  WorkerNode(CommonProperties common, Pipeline policy)
      : common_(std::move(common)), policy_(std::move(policy)) {}

  // The message's decoded form for Work; nullopt: it does not decode. A type that never decodes, or
  // only checks the text, returns an empty value and never asks to encode it.
  virtual std::optional<nlohmann::json> Decode(std::string_view raw) { return DecodeMessage(raw); }
  // Runs after the decode, before any wait; its failure reaches the engine whatever ContinueOnError says.
  virtual Outcome<> Check() { return {}; }
  // The node's own work. raw: the message as received (for the value-reference reads); msg: the decoded
  // message (for the writes). A failure is returned to the engine unless ContinueOnError is set.
  virtual Outcome<Reply> Work(const Context& ctx, std::string_view raw, nlohmann::json& msg) = 0;

  // Waits DelayBefore (for a policy whose Work waits itself).
  void WaitBefore() const { Delay(common_.DelayBefore); }
  // A failure of Work reported even with ContinueOnError (checks the node makes before its wait).
  std::unexpected<Error> Unguarded(std::string code, std::string message) {
    unguarded_ = true;
    return Failed(std::move(code), std::move(message));
  }
  std::unexpected<Error> Unguarded(Error e) {
    unguarded_ = true;
    return std::unexpected(std::move(e));
  }

 private:
  CommonProperties common_;
  Pipeline policy_;
  bool unguarded_ = false;  // set by Unguarded during the current message (one message at a time)
};

// A node type's codes for the failures of the pipeline itself, with the rules in which its pipeline
// differs from the usual one.
struct NodeCodes {
  std::string create;  // a configuration that does not decode: `create` "Config parse error"
  // true: that text goes on with the decoder's own ("Config parse error: <its text>").
  bool create_reason = false;
  Pipeline pipeline;  // a message that does not decode, an output that cannot be encoded, the policy

  // The usual codes of a type whose codes begin with `prefix` ("Core.ClipBoard.Get"): "<prefix>.ErrOnCreate",
  // "<prefix>.ErrOnMessage" for a message that does not decode, "<prefix>.ErrOutputMarshal" for an output
  // that cannot be encoded. A type whose codes were named otherwise changes the members it needs.
  static NodeCodes Of(std::string_view prefix) {
    std::string p(prefix);
    return {.create = p + ".ErrOnCreate",
            .pipeline = {.parse_code = p + ".ErrOnMessage", .encode_code = p + ".ErrOutputMarshal"}};
  }
  // The codes of a type that gives a message that does not decode and an output that cannot be encoded the
  // same code: `create` for a configuration that does not decode, `message` for both.
  static NodeCodes Named(std::string create, std::string message) {
    return {.create = std::move(create), .pipeline = {.parse_code = message, .encode_code = message}};
  }
  // As Of(prefix), for a type whose message that does not decode and output that cannot be encoded both
  // fail with message_code ("Core.Mail.Send.OnMessage").
  static NodeCodes Of(std::string_view prefix, std::string_view message_code) {
    return Named(std::string(prefix) + ".ErrOnCreate", std::string(message_code));
  }
};

// A configured worker: the node of a type whose record is Config (its CommonProperties in a member
// `Common`), holding that record. A node type derives from Worker<Type, Config>, declares its codes in a
// static `Codes()` and writes its Work; `MakeFactory<Type>()` is its factory. A type that must check its
// record at creation beyond decoding it declares `static Outcome<> Validate(const Config&)`: a failure is
// the creation's failure and no node is made. A type whose node is built by a step that can fail, or that
// is made in a scope its record names otherwise, declares `static Outcome<std::shared_ptr<Type>>
// Create(Config)` instead; the node is then created under the ids of its own CommonProperties.
// nodes/clipboard/get.* is the model.
template <class Self, class Config>
class Worker : public WorkerNode {
 public:
  using Record = Config;
  explicit Worker(Config config)
      : WorkerNode(config.Common, Self::Codes().pipeline), config_(std::move(config)) {}

 protected:
  Config config_;
};

// The factory of a Worker type N: decodes N::Record (failure: N::Codes().create "Config parse error"),
// runs N::Validate when N has one, then creates N(record), or what N::Create(record) builds when N has
// that. N may also be a plain Node type that declares `using Record = ...;` (its CommonProperties in a
// member `Common`) and `static NodeCodes Codes()` (only `create` and `create_reason` are read); what its
// Create builds is created under the record's CommonProperties, as it has none of its own.
// A type that starts something once its handler is subscribed (a listener, a repeater, subscriptions of
// its own) declares `static Outcome<> Started(const std::shared_ptr<Type>& node, const
// std::shared_ptr<NodeHandler>& handler, const Context& ctx)`, run right after CreateNode: its failure is
// the creation's failure, and the node stays created.
// A type that reports a node it could not create itself (a console line naming the node) declares
// `static void CreationFailed(std::string_view config, const Error&)`: it is called with the configuration
// text and the failure after every failed creation, a configuration that does not decode included.
template <class N>
class WorkerFactory : public NodeFactory {
 public:
  WorkerFactory() : create_code_(N::Codes().create), create_reason_(N::Codes().create_reason) {}
  Outcome<> OnCreate(const Context& ctx, std::string_view config) override {
    auto created = Build(ctx, config);
    if constexpr (requires(const Error& e) { N::CreationFailed(config, e); }) {
      if (!created) N::CreationFailed(config, created.error());
    }
    return created;
  }

 private:
  Outcome<> Build(const Context& ctx, std::string_view config) {
    auto rec = Decoded(config);
    if (!rec) return std::unexpected(std::move(rec).error());
    if constexpr (requires(const typename N::Record& r) { N::Validate(r); }) {
      if (auto valid = N::Validate(*rec); !valid) return std::unexpected(std::move(valid).error());
    }
    CommonProperties common = rec->Common;
    std::shared_ptr<N> node;
    if constexpr (requires(typename N::Record r) { N::Create(std::move(r)); }) {
      auto made = N::Create(std::move(*rec));
      if (!made) return std::unexpected(std::move(made).error());
      node = std::move(*made);
      if constexpr (requires { node->common(); }) common = node->common();
    } else {
      node = std::make_shared<N>(std::move(*rec));
    }
    auto handler = CreateNode(common.Scope, common.Guid, common.Name, node);
    if constexpr (requires { &N::Started; }) return N::Started(node, handler, ctx);
    return {};
  }

  Outcome<typename N::Record> Decoded(std::string_view config) const {
    if (!create_reason_) return DecodeConfig<typename N::Record>(config, create_code_);
    typename N::Record rec{};
    if (auto ok = json::Decode(config, rec); !ok)
      return Failed(create_code_, "Config parse error: " + ok.error().text);
    return rec;
  }

  std::string create_code_;
  bool create_reason_;
};

template <class N>
std::shared_ptr<NodeFactory> MakeFactory() {
  return std::make_shared<WorkerFactory<N>>();
}

}  // namespace kv::runtime
