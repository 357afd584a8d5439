// The csv package's registration list.
#include "nodes/csv/init.h"

#include <memory>

#include "nodes/csv/nodes.h"
#include "runtime/node.h"
#include "runtime/worker.h"

namespace kv::nodes::csv {

// Ties each csv type name to a factory for its node class; the call order is the order in which
// RegisteredNodeTypes lists them.
void Init() {
  runtime::RegisterNode("csv-read", runtime::MakeFactory<CSVReadNode>());
  runtime::RegisterNode("csv-write", runtime::MakeFactory<CSVWriteNode>());
  runtime::RegisterNode("csv-append", runtime::MakeFactory<CSVAppendNode>());
}

}  // namespace kv::nodes::csv
