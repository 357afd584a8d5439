// The workbook package's registration of its node types.
#pragma once

namespace kv::nodes::excel {

// Registers the 19 workbook node types in their fixed order.
void Init();

}  // namespace kv::nodes::excel
