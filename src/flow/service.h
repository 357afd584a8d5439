// The flow service: the engine's entry for the cloud's "run" and "stop" commands. A run fetches and merges
// the flow, creates its nodes over the bus, fills its variables and starts it; a stop ends it. The service
// also keeps the merged text of the last run for the scope queries of subflow nodes, and the set of nodes
// that catch nodes cover.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "flow/fetch.h"
#include "platform/result.h"
#include "robot/robot_service.h"
#include "runtime/node.h"

namespace kv::flow {

// The service's failures; their texts reach the cloud in the command's answer.
inline const Failure ErrBusy{"busy"};      // a flow is already running
inline const Failure ErrFailed{"failed"};  // the flow cannot be fetched or merged
inline const Failure ErrPlugin{"plugin"};  // the plug-in process serving a node type cannot be started

// "busy", "failed" and "plugin" give the values above; any other word a failure with the text "unknown".
Failure NewError(std::string_view word);

// The robot's command service: the WebSocket command client reaches it through robot::RobotService.
class FlowService final : public robot::RobotService {
 public:
  // Starts (or finds running) the plug-in process serving a node type of the given version.
  using PluginRunner = std::function<Result<void>(const std::string& type, const std::string& version)>;

  // Installs the flow hooks of the process's run (runtime::FlowHooks), which reach Service().
  FlowService();
  FlowService(const FlowService&) = delete;
  FlowService& operator=(const FlowService&) = delete;

  // The cloud API base URL and the login token used by the download.
  void SetEndpoint(std::string api_url, std::string token);
  // Until set, a node with a version other than "", "0.0" and "0.0.0" fails the run with ErrPlugin.
  void SetPluginRunner(PluginRunner run);
  // Run by StopFlow after the runtime's stop (forgets the started plug-ins); nothing until set.
  void SetPluginReset(std::function<void()> reset);

  // Runs the flow that the "run" message {"userID", "workspaceID", "flowID"} names:
  //   - while a flow runs: "A previous flow is already running." on standard output, ErrBusy;
  //   - the flow cannot be fetched or merged: "Failed to run flow: <error>" on standard output, ErrFailed;
  //   - the merged flow does not parse: the parser's failure, nothing created;
  //   - a plug-in cannot be started: ErrPlugin, after the nodes created so far were sent their close notice
  //     and removed from the node tables.
  // Nodes of a type registered as skipped (comments) are left out; those of a type created last (labels)
  // are created after all others, in file order (runtime::NodeTraits); a node whose id is not one plain
  // token or whose type is not a valid subject is left out with an error line. A node whose creation fails
  // does not end the run.
  Result<void> RunFlow(const runtime::Context& ctx, const nlohmann::json& data) override;
  // Stops the running flow (nothing when none runs), then resets the plug-ins. Always succeeds.
  Result<void> StopFlow(const runtime::Context& ctx) override;

  // Ids of the merged flow's nodes whose "scope" text equals scope, in file order; with an empty scope the
  // nodes without a "scope" member. Before the first run: none. The index is the run's (runtime::Run).
  std::vector<std::string> GetScopeNodes(std::string_view scope) const;
  // The JSON text of the first node whose "id" equals id; "Node cannot be found in the flow" otherwise.
  Result<std::string> GetNodeByID(std::string_view id) const;

  // The nodes that catch nodes cover in the current run (emptied at the start of every run): the run's
  // catch set (runtime::Run).
  std::set<std::string> GetCatchingNodes() const;
  void AddCatchingNode(std::string id);
  bool IsCatching(const std::string& id) const;

  // The merged flow text of the last run that got past the download (written when asked for).
  std::string Flow() const;

 private:
  void StoreFlow(std::shared_ptr<const MergedFlow> merged);

  mutable std::mutex mu_;
  std::shared_ptr<const MergedFlow> flow_;
  PluginRunner plugin_run_;
  std::function<void()> plugin_reset_;
};

// The process's one flow service.
FlowService& Service();

}  // namespace kv::flow
