// "Core.Flow.Begin" and "Core.Flow.End": where a message enters a subflow and where it leaves it. Both carry
// their own "scope" (the id of the subflow node whose subflow holds them), which is also the scope their
// handler passes uncaught errors up to.
#pragma once

#include <string>
#include <string_view>

#include "json/decode.h"
#include "runtime/node.h"

namespace kv::nodes::flow {

struct BeginConfig {
  runtime::CommonProperties Common;
  std::string Scope;  // shadows the common one, which stays empty
};
KV_JSON_RECORD(BeginConfig, KV_EMBED(Common), KV_FIELD(Scope))

struct EndConfig {
  runtime::CommonProperties Common;
  std::string Scope;
};
KV_JSON_RECORD(EndConfig, KV_EMBED(Common), KV_FIELD(Scope))

// Sends "receive" for its subflow node (none when the scope is empty), then passes the message on.
class BeginNode : public runtime::Node {
 public:
  explicit BeginNode(BeginConfig config) : config_(std::move(config)) {}
  runtime::Outcome<> OnClose(const runtime::Context&) override { return {}; }
  runtime::Outcome<runtime::Output> OnMessage(const runtime::Context& ctx, std::string_view msg) override;

 private:
  BeginConfig config_;
};

// Emits the input as output port 0 of its subflow node (whatever targets that port still has, and the
// subflow node's "send" event), then passes the message on along its own port 0, to which the subflow
// node added the targets of the port the end node feeds.
class EndNode : public runtime::Node {
 public:
  explicit EndNode(EndConfig config) : config_(std::move(config)) {}
  runtime::Outcome<> OnClose(const runtime::Context&) override { return {}; }
  runtime::Outcome<runtime::Output> OnMessage(const runtime::Context& ctx, std::string_view msg) override;

 private:
  EndConfig config_;
};

class BeginNodeFactory : public runtime::NodeFactory {
 public:
  runtime::Outcome<> OnCreate(const runtime::Context& ctx, std::string_view config) override;
};

class EndNodeFactory : public runtime::NodeFactory {
 public:
  runtime::Outcome<> OnCreate(const runtime::Context& ctx, std::string_view config) override;
};

}  // namespace kv::nodes::flow
