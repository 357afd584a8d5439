// The flow package's registration list; a new type of the package is one line here, in its place.
#include "nodes/flow/init.h"

#include "nodes/flow/begin_end.h"
#include "nodes/flow/goto.h"
#include "nodes/flow/log.h"
#include "nodes/flow/stop.h"
#include "nodes/flow/subflow.h"
#include "runtime/node.h"
#include "runtime/worker.h"

namespace kv::nodes::flow {

void Init() {
  runtime::RegisterNode("flow-log", runtime::MakeFactory<LogNode>());
  runtime::RegisterNode("flow-stop", runtime::MakeFactory<StopNode>());
  runtime::RegisterNode("flow-subflow", runtime::MakeFactory<SubFlowNode>());
  runtime::RegisterNode("Core.Flow.Begin", runtime::MakeFactory<BeginNode>());
  runtime::RegisterNode("Core.Flow.End", runtime::MakeFactory<EndNode>());
  // A message sent to a go-to reaches the labels that subscribe its subject, each as addressed to itself.
  runtime::RegisterNode("Core.Flow.GoTo", runtime::MakeFactory<GotoNode>(), {.addressed_as_sender = true});
  // Created after every go-to of the flow has entered itself in the label table.
  runtime::RegisterNode("Core.Flow.Label", runtime::MakeFactory<LabelNode>(), {.created_last = true});
  // Comments are notes in the designer: no node is ever made of one, so no factory serves the type.
  runtime::DeclareNodeTraits("Core.Flow.Comment", {.skipped = true});
}

}  // namespace kv::nodes::flow
