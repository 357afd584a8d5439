// Text detection through the Vision API's REST method images:annotate: one image, one TEXT_DETECTION
// feature with at most 10 results, and the text annotations of the answer.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "nodes/common/google/service_client.h"
#include "platform/result.h"

namespace kv::nodes::ocr {

using common::google::ServiceClient;

struct Vertex {
  int x = 0;  // pixels of the image that was sent; a coordinate the answer leaves out is 0
  int y = 0;
  bool operator==(const Vertex&) const = default;
};

// One piece of text found: its text and its bounding polygon (four vertices from the service, clockwise
// from the top-left corner).
struct TextAnnotation {
  std::string description;
  std::vector<Vertex> vertices;
};

inline constexpr int kMaxResults = 10;

// The Vision client of a node: the shared Google client pointed at the Vision service. Fails with the key's
// failure text when keyJson is not a service-account key.
Result<std::shared_ptr<ServiceClient>> NewVisionClient(std::string_view keyJson);

// The request body for one image (its bytes sent as base64, unchanged).
nlohmann::json AnnotateRequest(std::string_view image);

// The annotations of an images:annotate answer, in the order received (none when the image shows no
// text). Fails when the answer carries a per-image error ("<STATUS>: <message>", the gRPC status name of
// its code) or is not of the documented shape.
Result<std::vector<TextAnnotation>> ParseAnnotateAnswer(const nlohmann::json& answer);

// One detection call: the request above, the answer read as above. A failure of the call is the client's
// text (token, transport, the service's error).
Result<std::vector<TextAnnotation>> DetectText(ServiceClient& client, std::string_view image);

}  // namespace kv::nodes::ocr
