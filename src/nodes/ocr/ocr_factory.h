// What the text-recognition node types share at creation: the Google worker base, with the Vision
// service's client, and the console line of a node that could not be created, naming the node and the
// cause.
#pragma once

#include <string>
#include <string_view>

#include "nodes/common/google/google_node.h"
#include "runtime/error.h"

namespace kv::nodes::ocr {

using common::google::ClientSetup;
using common::google::GoogleWorker;
using common::google::Service;

// One console line at level "error" (also in the file log): `<type> node "<name>" (<guid>) was not
// created: <code>: <message>`.
void ReportNotCreated(std::string_view type, std::string_view config, const runtime::Error& e);

}  // namespace kv::nodes::ocr
