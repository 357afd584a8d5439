// What the switch and loop node types share: a fresh interpreter per message that sees the message text
// as `payload` and the variables through getGlobal / getFlow, and the script lines that every one of their
// scripts begins with.
#pragma once

#include <string_view>

#include "lib/js/heap.h"
#include "runtime/error.h"

namespace kv::nodes::programming {

// Turns the two host functions into `global.get` and `flow.get` and parses the message into `msg`.
inline constexpr std::string_view kBranchPrelude =
    "global = {get: getGlobal}; delete getGlobal;\n"
    "flow = {get: getFlow}; delete getFlow;\n"
    "msg = JSON.parse(payload);\n";

// A new interpreter with `payload` set to the message text, getGlobal(name) reading the global variable
// and getFlow(name) the flow variable of scope id `scope` (empty: the main flow); both give undefined for
// a variable that does not exist or a name that is not a text. Its scripts end ("RangeError: execution
// timeout") once the flow stops (runtime::StopCheck). A failure carries `code` and the interpreter's text.
runtime::Outcome<lib::js::Heap> NewBranchHeap(std::string_view payload, std::string_view scope,
                                              std::string_view code);

}  // namespace kv::nodes::programming
