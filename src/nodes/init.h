// The node library's start-up: every node package registers its node types, in a fixed order.
#pragma once

namespace kv::nodes {

// Registers the node types of every package that is built, in the library's order (trigger first,
// ..., vault-get-item last). Cannot fail: a registration that cannot subscribe is logged and skipped.
void Init();

}  // namespace kv::nodes
