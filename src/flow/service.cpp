// Running and stopping flows.
#include "flow/service.h"

#include <fmt/format.h>

#include "flow/fetch.h"
#include "flow/project.h"
#include "json/writer.h"
#include "messaging/subject.h"
#include "runtime/events.h"
#include "runtime/handler.h"
#include "runtime/log.h"
#include "runtime/runstate.h"
#include "runtime/variables.h"

namespace kv::flow {
namespace {

using runtime::IndexedNode;

bool NeedsPlugin(const std::string& version) {
  return !version.empty() && version != "0.0" && version != "0.0.0";
}

}  // namespace

Failure NewError(std::string_view word) {
  if (word == "busy") return ErrBusy;
  if (word == "failed") return ErrFailed;
  if (word == "plugin") return ErrPlugin;
  return Failure{"unknown"};
}

// The hooks call Service() when they are used, not while they are installed. Calling it here would
// re-enter the initialization of the static inside Service(), which is undefined behaviour.
FlowService::FlowService() {
  // For the nodes that need the flow module (the engine does not include it); reaching the one service,
  // whichever service installs them.
  runtime::CurrentRun().SetFlowHooks({
      .stop_flow = [] { (void)Service().StopFlow(runtime::Context()); },
      .flow_id = [] { return FlowID(); },
      .parse_document = [](std::string_view text) { return ParseDocument(text); },
  });
}

void FlowService::SetEndpoint(std::string api_url, std::string token) {
  // The qualifier picks the namespace's function; the bare name would find this member and call it
  // without end.
  flow::SetEndpoint(std::move(api_url), std::move(token));
}

void FlowService::SetPluginRunner(PluginRunner run) {
  std::lock_guard lock(mu_);
  plugin_run_ = std::move(run);
}

void FlowService::SetPluginReset(std::function<void()> reset) {
  std::lock_guard lock(mu_);
  plugin_reset_ = std::move(reset);
}

// Indexes the merged nodes for the scope queries, then keeps the flow for Flow(). Only an object
// document with a "nodes" array yields entries; anything else installs an empty index.
void FlowService::StoreFlow(std::shared_ptr<const MergedFlow> merged) {
  std::vector<IndexedNode> index;
  if (const auto& doc = merged->doc; doc.is_object()) {
    auto nodes = doc.find("nodes");
    if (nodes != doc.end() && nodes->is_array()) {
      for (const auto& n : *nodes) {
        // Entries that are no objects are passed over here; refusing them is left to
        // FlowProject::Load, which RunFlow calls next.
        if (!n.is_object()) continue;
        IndexedNode in;
        if (auto id = n.find("id"); id != n.end() && id->is_string()) {
          in.has_id = true;
          in.id = id->get<std::string>();
        }
        if (auto s = n.find("scope"); s != n.end()) {
          // Presence and kind are recorded apart, so "scope": 5 is not mistaken for a node without
          // a scope.
          in.has_scope = true;
          if (s->is_string()) {
            in.scope_is_text = true;
            in.scope = s->get<std::string>();
          }
        }
        // The pointer goes into merged->doc, so the index is usable only while that document
        // lives. That is why SetIndex gets the shared pointer along with it.
        in.node = &n;
        index.push_back(std::move(in));
      }
    }
  }
  runtime::CurrentRun().SetIndex(std::move(index), merged);
  std::lock_guard lock(mu_);
  flow_ = std::move(merged);
}

Result<void> FlowService::RunFlow(const runtime::Context&, const nlohmann::json& data) {
  // Tested before anything is fetched or stored, so a refused run leaves the current flow's index
  // and catch set alone.
  if (runtime::IsRunning()) {
    runtime::PrintPlain("A previous flow is already running.\n");
    return std::unexpected(ErrBusy);
  }
  auto merged = getFlow(data);
  if (!merged) {
    // The detail goes to the console; the answer carries just "failed".
    runtime::PrintPlain(fmt::format("Failed to run flow: {}\n", merged.error().text));
    return std::unexpected(ErrFailed);
  }

  runtime::CurrentRun().ResetCatching();
  auto flow = std::make_shared<const MergedFlow>(std::move(*merged));
  // Stored before it is parsed, so Flow() and the scope queries answer from this flow even when
  // Load refuses it.
  StoreFlow(flow);
  if (flow->unreadable) return std::unexpected(*flow->unreadable);

  FlowProject project;
  if (auto r = project.Load(flow->doc); !r) return std::unexpected(r.error());

  PluginRunner run_plugin;
  {
    // The runner is copied under the lock and called without it, so starting a process does not
    // hold up the other users of mu_.
    std::lock_guard lock(mu_);
    run_plugin = plugin_run_;
  }
  // The pointers go into project.Nodes, which must not grow or move until the last loop is done.
  std::vector<const Node*> labels;
  auto create = [](const Node& n) {
    // The id is checked first, so the second message can print it without quoting.
    if (!messaging::ValidNodeId(n.Id)) {
      runtime::LogError(
          fmt::format("Invalid node id {} of a {} node", json::Quote(n.Id), json::Quote(n.Type)));
      return;
    }
    if (!messaging::ValidPublishSubject(n.Type)) {
      runtime::LogError(fmt::format("Invalid node type {} of node {}", json::Quote(n.Type), n.Id));
      return;
    }
    runtime::AddNode(n.Type, n.Id, n.Wires, n.Config);
  };
  for (const auto& n : project.Nodes) {
    const runtime::NodeTraits traits = runtime::TraitsOf(n.Type);
    // Comes before the version check, so a skipped node with version "2.0.0" starts no plug-in.
    if (traits.skipped) continue;
    if (NeedsPlugin(n.Version)) {
      Result<void> started = run_plugin ? run_plugin(n.Type, n.Version) : Fail("no plug-in runner");
      if (!started) {
        // Nodes created so far would stay subscribed until the next stop of a started flow.
        (void)runtime::CurrentRun().CloseAll();
        return std::unexpected(ErrPlugin);
      }
    }
    // Comes after the version check, so a postponed node still has its plug-in started in file
    // order.
    if (traits.created_last) {
      labels.push_back(&n);
      continue;
    }
    create(n);
  }
  for (const Node* n : labels) create(*n);

  // The old variables are dropped only once the creation loops are through; a run that fails
  // earlier leaves them standing.
  runtime::ResetVariables();
  for (const auto& v : project.Variables) {
    if (v.Scope == "Global") {
      runtime::AddGlobalVariable(v.Name, v.Type, v.Value);
    } else if (v.Scope == "Flow") {
      runtime::AddFlowVariable(v.ScopeID, v.Name, v.Type, v.Value);
    }
  }
  // Comes last, so that the nodes and variables are in place when the run starts.
  runtime::Start();
  return {};
}

Result<void> FlowService::StopFlow(const runtime::Context&) {
  runtime::Stop();
  std::function<void()> reset;
  {
    // The callback is copied out and called without the lock: mu_ is not recursive, and a callback
    // that used one of the setters would otherwise deadlock.
    std::lock_guard lock(mu_);
    reset = plugin_reset_;
  }
  if (reset) reset();
  return {};
}

std::vector<std::string> FlowService::GetScopeNodes(std::string_view scope) const {
  return runtime::CurrentRun().ScopeNodes(scope);
}

Result<std::string> FlowService::GetNodeByID(std::string_view id) const {
  return runtime::CurrentRun().NodeByID(id);
}

std::set<std::string> FlowService::GetCatchingNodes() const { return runtime::CurrentRun().Caught(); }

void FlowService::AddCatchingNode(std::string id) { runtime::CurrentRun().Catch(std::move(id)); }

bool FlowService::IsCatching(const std::string& id) const { return runtime::CurrentRun().IsCaught(id); }

std::string FlowService::Flow() const {
  std::shared_ptr<const MergedFlow> flow;
  {
    // The copied pointer keeps this flow alive while it is written out, even if another run
    // replaces it meanwhile.
    std::lock_guard lock(mu_);
    flow = flow_;
  }
  if (!flow) return "";
  // An unreadable flow is given back as its raw text. A readable one is written from the document,
  // and a failed write gives an empty text.
  if (flow->unreadable) return flow->text;
  return json::WriteOrdered(flow->doc).value_or("");
}

FlowService& Service() {
  static FlowService s;
  return s;
}

}  // namespace kv::flow
