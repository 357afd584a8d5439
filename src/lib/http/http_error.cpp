// Error text and error-body decoding of the JSON HTTP client.
#include "lib/http/http_error.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "lib/http/body.h"

namespace kv::lib::http {
namespace {

bool KeyEqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return true;
}

// An exact key wins over one that differs in case: {"Error_Code":1,"error_code":2} gives 2 for
// "error_code". The pointer leads into obj and is good only while obj lives. obj must be a JSON
// object, since it.key() throws for other values.
const nlohmann::json* Field(const nlohmann::json& obj, std::string_view key) {
  auto exact = obj.find(key);
  if (exact != obj.end()) return &*exact;
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (KeyEqualsIgnoringCase(it.key(), key)) return &*it;
  return nullptr;
}

}  // namespace

std::string HttpError::Error() const { return fmt::format("{}: [{}] {}", Status, Code, Description); }

// Takes what it can: a body that is not a JSON object changes nothing, and a field that is missing
// or of the wrong type keeps the value out already had. A code given as "7" or 7.0 is passed over.
void DecodeErrorBody(const std::string& body, HttpError& out) {
  auto parsed = ReadFirstJsonValue(body);
  if (!parsed || !parsed->is_object()) return;
  if (auto* f = Field(*parsed, "error_type"); f && f->is_string()) out.Type = f->get<std::string>();
  if (auto* f = Field(*parsed, "error_code"); f && f->is_number_integer()) out.Code = f->get<std::int64_t>();
  if (auto* f = Field(*parsed, "error_description"); f && f->is_string())
    out.Description = f->get<std::string>();
}

std::string CallError::Text() const {
  if (auto* h = Http()) return h->Error();
  // std::get throws if another alternative is held, so this relies on Http() giving null only when
  // v_ holds a Failure.
  return std::get<Failure>(v_).text;
}

}  // namespace kv::lib::http
