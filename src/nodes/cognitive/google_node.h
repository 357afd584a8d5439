// What the Google Cloud AI nodes take from the shared Google client, and their small JSON helpers.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "nodes/common/google/google_node.h"
#include "nodes/common/google/rest.h"

namespace kv::nodes::cognitive {

using common::google::ClientSetup;
using common::google::GetCredentialsJSON;
using common::google::GoogleWorker;
using common::google::PercentEncode;
using common::google::Service;
using common::google::ServiceClient;
using common::google::SetEndpoint;
using common::google::Unselected;

// The member key of an object; null for a missing key or a value that is not an object.
const nlohmann::json& Member(const nlohmann::json& v, std::string_view key);

// A decimal integer text; anything else (empty included) gives 0.
int DecimalOrZero(const std::string& s);

}  // namespace kv::nodes::cognitive
