// The images:annotate request and answer.
#include "nodes/ocr/vision.h"

#include <array>
#include <limits>

#include "lib/codec/codec.h"

namespace kv::nodes::ocr {
namespace {

// The canonical names of the gRPC status codes, as the service writes them in "status".
std::string StatusName(long code) {
  // The position in the table is the status code, so 3 gives INVALID_ARGUMENT and 16 gives
  // UNAUTHENTICATED; reordering or dropping an entry would shift the names after it.
  static constexpr std::array<const char*, 17> kNames = {
      "OK",        "CANCELLED",      "UNKNOWN",           "INVALID_ARGUMENT",   "DEADLINE_EXCEEDED",
      "NOT_FOUND", "ALREADY_EXISTS", "PERMISSION_DENIED", "RESOURCE_EXHAUSTED", "FAILED_PRECONDITION",
      "ABORTED",   "OUT_OF_RANGE",   "UNIMPLEMENTED",     "INTERNAL",           "UNAVAILABLE",
      "DATA_LOSS", "UNAUTHENTICATED"};
  // The size is cast to long to keep the comparison signed. Codes outside the table, such as -1 or
  // 17, come out as "code -1" and "code 17".
  if (code >= 0 && code < static_cast<long>(kNames.size())) return kNames[static_cast<std::size_t>(code)];
  return "code " + std::to_string(code);
}

// A coordinate of a vertex: absent is 0 (the answer leaves zero values out); a value beyond 32 bits is
// held at the edge.
int Coordinate(const nlohmann::json& vertex, const char* key) {
  auto it = vertex.find(key);
  if (it == vertex.end() || !it->is_number()) return 0;
  double v = it->get<double>();
  // Only NaN differs from itself. It must go before the cast, since it passes both range checks
  // and converting it to int is undefined.
  if (!(v == v)) return 0;
  // Clamping also comes before the cast, for the same reason: 3000000000 becomes 2147483647.
  if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  // The fraction is cut toward zero, so 10.9 gives 10 and -0.5 gives 0.
  return static_cast<int>(v);
}

}  // namespace

Result<std::shared_ptr<ServiceClient>> NewVisionClient(std::string_view keyJson) {
  return ServiceClient::Create(keyJson, common::google::Service::kVision);
}

// The explicit array() calls keep the one-element lists as arrays, while the inner pairs of key
// and value become objects:
// {"requests":[{"image":{"content":...},"features":[{"type":...,"maxResults":10}]}]}.
nlohmann::json AnnotateRequest(std::string_view image) {
  return {{"requests",
           nlohmann::json::array({{{"image", {{"content", lib::codec::Base64Encode(image)}}},
                                   {"features", nlohmann::json::array({{{"type", "TEXT_DETECTION"},
                                                                        {"maxResults", kMaxResults}}})}}})}};
}

Result<std::vector<TextAnnotation>> ParseAnnotateAnswer(const nlohmann::json& answer) {
  auto responses = answer.find("responses");
  // The checks run left to right, so front() is reached only on an array with at least one
  // element.
  if (responses == answer.end() || !responses->is_array() || responses->empty() ||
      !responses->front().is_object()) {
    return Fail("the service's answer holds no response for the image");
  }
  // The request carries one image, so only the first response is read.
  const nlohmann::json& one = responses->front();
  if (auto err = one.find("error"); err != one.end() && err->is_object()) {
    // A missing or non-integer code counts as 2, so an error holding only the message "bad" reads
    // "UNKNOWN: bad". An error object fails the call whatever its code, even 0.
    long code = err->contains("code") && (*err)["code"].is_number_integer() ? (*err)["code"].get<long>() : 2;
    std::string msg = err->contains("message") && (*err)["message"].is_string()
                          ? (*err)["message"].get<std::string>()
                          : std::string();
    return Fail(StatusName(code) + ": " + msg);
  }
  std::vector<TextAnnotation> out;
  auto list = one.find("textAnnotations");
  if (list == one.end() || list->is_null()) return out;
  if (!list->is_array()) return Fail("the service's text annotations are not a list");
  for (const auto& a : *list) {
    if (!a.is_object()) return Fail("the service's text annotation is not an object");
    TextAnnotation t;
    // A description that is missing or not a string leaves the text empty, and the annotation is
    // still kept.
    if (auto d = a.find("description"); d != a.end() && d->is_string()) t.description = d->get<std::string>();
    if (auto poly = a.find("boundingPoly"); poly != a.end() && poly->is_object()) {
      if (auto vs = poly->find("vertices"); vs != poly->end() && vs->is_array()) {
        for (const auto& v : *vs) {
          // Entries that are not objects are skipped, so a polygon can end up with fewer than four
          // vertices, or none; check the size before indexing.
          if (v.is_object()) t.vertices.push_back({Coordinate(v, "x"), Coordinate(v, "y")});
        }
      }
    }
    out.push_back(std::move(t));
  }
  return out;
}

Result<std::vector<TextAnnotation>> DetectText(ServiceClient& client, std::string_view image) {
  auto answer = client.Call("v1/images:annotate", AnnotateRequest(image));
  if (!answer) return std::unexpected(answer.error());
  return ParseAnnotateAnswer(*answer);
}

}  // namespace kv::nodes::ocr
