// JSON encoding and first-value decoding of HTTP bodies.
#include "lib/http/body.h"

#include <sstream>

#include "json/writer.h"

namespace kv::lib::http {

Result<std::string> EncodeJson(const Body& body) {
  if (const auto* j = body.json()) return kv::json::Write(*j);
  if (const auto* o = body.ordered()) return kv::json::WriteOrdered(*o);
  return Fail("body is not JSON");
}

Result<nlohmann::json> ReadFirstJsonValue(std::string_view text) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return Fail("EOF");
  std::istringstream in{std::string(text)};
  nlohmann::json value;
  try {
    in >> value;  // reads one value, leaving what follows
  } catch (const nlohmann::json::exception& e) {
    std::string what = e.what();
    if (what.find("unexpected end of input") != std::string::npos) return Fail("unexpected EOF");
    return Fail(what);
  }
  return value;
}

}  // namespace kv::lib::http
