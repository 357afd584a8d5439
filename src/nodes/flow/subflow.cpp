// The subflow node: connecting a subflow, and the climb of its uncaught errors.
#include "nodes/flow/subflow.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "json/number.h"
#include "json/writer.h"
#include "messaging/subject.h"
#include "runtime/compress.h"
#include "runtime/events.h"
#include "runtime/handler.h"
#include "runtime/runstate.h"
#include "utils/cache_folder.h"

namespace kv::nodes::flow {
namespace {

constexpr std::string_view kBegin = "Core.Flow.Begin";
constexpr std::string_view kEnd = "Core.Flow.End";

Result<SubflowFile> ReadSubflow(const runtime::Context& ctx, std::string_view guid) {
  auto path = SubflowPath(ctx, guid);
  if (!path) return std::unexpected(path.error());
  std::ifstream in(*path, std::ios::binary);
  if (!in) return Fail("cannot open " + *path);
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return Fail("cannot read " + *path);
  auto doc = ctx.ParseDocument(ss.str());
  if (!doc) return std::unexpected(doc.error());
  SubflowFile file;
  if (auto r = json::Decode(*doc, file); !r) return std::unexpected(r.error());
  return file;
}

// Adds to port 0 of each end node of the file, the port its output leaves by, the targets of the subflow
// node's port it feeds, after the end node's own targets inside the subflow (a file's end node may have
// none, no port at all, or an empty port 0); then empties the subflow node's own ports. Once per run: a
// subflow node without ports (never wired, or already connected) changes nothing, and neither does a
// stopped flow, whose tables are empty.
void Redirect(const std::string& guid, const SubflowFile& file) {
  runtime::UpdateNodeMap([&](runtime::NodeMap& nm) {
    auto own = nm.find(guid);
    if (own == nm.end() || own->second.empty()) return;
    const runtime::Wires ports = own->second;
    for (const auto& n : file.Nodes) {
      if (n.Type != kEnd) continue;
      if (n.SfPort < 0 || static_cast<std::uint64_t>(n.SfPort) >= ports.size()) continue;
      const auto& targets = ports[static_cast<std::size_t>(n.SfPort)];
      runtime::Wires& end = nm[n.Id];
      if (end.empty()) end.emplace_back();
      end[0].insert(end[0].end(), targets.begin(), targets.end());
    }
    nm[guid].clear();
  });
}

// The "payload"."error" object of error data, or null.
nlohmann::json ErrorObject(const nlohmann::json& ed) {
  if (!ed.is_object()) return nullptr;
  auto payload = ed.find("payload");
  if (payload == ed.end() || !payload->is_object()) return nullptr;
  auto e = payload->find("error");
  return e == payload->end() ? nlohmann::json(nullptr) : *e;
}

}  // namespace

Result<std::string> SubflowPath(const runtime::Context& ctx, std::string_view guid) {
  if (!messaging::ValidNodeId(guid)) return Fail("invalid subflow node id");
  std::string flow_id = ctx.FlowID();
  if (flow_id.empty()) return Fail("no flow has been loaded");
  auto root = utils::CacheDir();
  if (!root) return std::unexpected(root.error());
  return (std::filesystem::path(*root) / "flows" / flow_id / "subflows" / (std::string(guid) + ".flow"))
      .string();
}

void HandleSubflowError(const runtime::Context& ctx, const std::string& guid, const std::string& scope,
                        std::string_view data) {
  if (ctx.IsCaught(guid)) return;
  auto plain = runtime::Decompress(data);
  if (!plain) return;
  nlohmann::json err = ErrorObject(json::ParseKeepingNumbers(*plain, json::Numbers::kAsRead));
  // The subflow node's own failure: its handler has reported it already, and passed it up.
  if (err.is_object()) {
    auto source = err.find("source");
    if (source != err.end() && source->is_object() && source->value("id", "") == guid) return;
  }
  if (!scope.empty()) {
    if (!messaging::ValidNodeId(scope)) return;
    (void)messaging::Send("Error." + scope, data);
    (void)runtime::EmitFlowEvent(scope, "error");
    return;
  }
  auto text = json::Write(err);
  if (!text) return;
  (void)runtime::EmitFlowEvent(guid, "terminate", *text);
}

runtime::Outcome<> SubFlowNode::OnClose(const runtime::Context&) {
  std::vector<std::shared_ptr<messaging::Subscription>> subs;
  {
    std::lock_guard lock(mu_);
    subs.swap(subscriptions_);
  }
  for (auto& s : subs) (void)s->Unsubscribe();
  return {};
}

void SubFlowNode::AddSubscription(std::shared_ptr<messaging::Subscription> sub) {
  std::lock_guard lock(mu_);
  subscriptions_.push_back(std::move(sub));
}

runtime::Outcome<runtime::Reply> SubFlowNode::Work(const runtime::Context& ctx, std::string_view raw,
                                                   nlohmann::json&) {
  auto packed = runtime::Compress(raw);
  if (!packed) return runtime::Failed("Core.Flow.SubFlow.ErrOnCompress", "Compress payload error");
  auto file = ReadSubflow(ctx, common().Guid);
  if (!file) return runtime::Failed("Core.Flow.SubFlow.ErrOnReadFlow", "Reading subflow error");
  Redirect(common().Guid, *file);
  for (const auto& n : file->Nodes) {
    if (n.Type != kBegin || !messaging::ValidNodeId(n.Id)) continue;
    (void)messaging::Send(n.Id + ".OnMessage", *packed);
  }
  return runtime::Reply::PassOn();
}

runtime::Outcome<> SubFlowNode::Started(const std::shared_ptr<SubFlowNode>& node,
                                        const std::shared_ptr<runtime::NodeHandler>&,
                                        const runtime::Context& ctx) {
  const runtime::CommonProperties& common = node->common();
  // A guid that is not one plain token could make this a wildcard subscription.
  if (!messaging::ValidNodeId(common.Guid))
    return runtime::Failed("Core.Flow.Subflow.ErrSubscribe", "nats: invalid subject");
  auto sub = messaging::Subscribe("Error." + common.Guid,
                                  [ctx, guid = common.Guid, scope = common.Scope](const messaging::Msg& m) {
                                    HandleSubflowError(ctx, guid, scope, m.data);
                                  });
  if (!sub) return runtime::Failed("Core.Flow.Subflow.ErrSubscribe", sub.error().text);
  node->AddSubscription(std::move(*sub));
  return {};
}

}  // namespace kv::nodes::flow
