// The label table: which go-to nodes name each label node. Go-to factories fill it while a flow's nodes are
// created, label factories read it (labels are created last), and a label node that subscribed to any
// go-to empties it when the flow stops. Safe from any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kv::nodes::flow {

using LabelTable = std::map<std::string, std::vector<std::string>, std::less<>>;

// Appends goto_id to the list of label_id, creating the list when missing (repeats are kept).
void AddGoto(std::string_view label_id, std::string_view goto_id);
// The go-to ids that name label_id, in the order they were added; empty when none did.
std::vector<std::string> GotosOf(std::string_view label_id);
// Empties the whole table.
void ClearLabels();
// A copy of the table.
LabelTable Labels();

}  // namespace kv::nodes::flow
