// Decoding requests and encoding responses.
#include "agent/wire.h"

#include <google/protobuf/descriptor.h>

#include "json/writer.h"

namespace kv::agent {

Result<Request> DecodeRequest(std::string_view text) {
  Request r;
  if (auto d = json::Decode(text, r); !d) return std::unexpected(d.error());
  return r;
}

std::string EncodeResponse(const Response& response) {
  nlohmann::ordered_json j;
  j["id"] = response.ID;
  j["code"] = response.Code;
  j["error"] = response.Error;
  j["message"] = response.Message;
  // Only texts, integers and records of texts: nothing the writer refuses.
  return json::WriteOrdered(j).value_or("{}");
}

nlohmann::ordered_json RecordJson(const google::protobuf::Message& record) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  const auto* desc = record.GetDescriptor();
  const auto* refl = record.GetReflection();
  for (int i = 0; i < desc->field_count(); ++i) {
    const auto* field = desc->field(i);
    if (field->cpp_type() != google::protobuf::FieldDescriptor::CPPTYPE_STRING || field->is_repeated())
      continue;
    std::string value = refl->GetString(record, field);
    if (value.empty()) continue;
    // The writer, not nlohmann's dump, produces the text, so bytes that are not UTF-8 are fine here.
    out[field->name()] = std::move(value);
  }
  return out;
}

}  // namespace kv::agent
