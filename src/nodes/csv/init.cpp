// The csv package's registration list.
#include "nodes/csv/init.h"

#include <memory>

#include "nodes/csv/nodes.h"
#include "runtime/node.h"

namespace kv::nodes::csv {

void Init() {
  runtime::RegisterNode("csv-read", std::make_shared<CSVReadNodeFactory>());
  runtime::RegisterNode("csv-write", std::make_shared<CSVWriteNodeFactory>());
  runtime::RegisterNode("csv-append", std::make_shared<CSVAppendNodeFactory>());
}

}  // namespace kv::nodes::csv
