// The default text form of values.
#include "utils/text_form.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "json/number.h"

namespace kv::utils {
namespace {

void AppendFloat(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "NaN";
    return;
  }
  if (std::isinf(d)) {
    out += d > 0 ? "+Inf" : "-Inf";
    return;
  }
  // The shortest round-trip digits in exponent form give the decimal exponent that picks the form.
  char sci[64];
  auto r = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
  if (r.ec != std::errc()) return;
  std::string_view s(sci, static_cast<std::size_t>(r.ptr - sci));
  auto e = s.find('e');
  int exp = std::atoi(std::string(s.substr(e + 1)).c_str());
  if (exp < -4 || exp >= 6) {
    out += s;  // "1.234567e+06": to_chars writes at least two exponent digits, as wanted
    return;
  }
  char fixed[64];
  r = std::to_chars(fixed, fixed + sizeof fixed, d, std::chars_format::fixed);
  if (r.ec != std::errc()) return;
  out.append(fixed, r.ptr);
}

void Append(std::string& out, const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::string:
      out += v.get_ref<const std::string&>();
      return;
    case nlohmann::json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case nlohmann::json::value_t::number_integer:
      out += std::to_string(v.get<std::int64_t>());
      return;
    case nlohmann::json::value_t::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      return;
    case nlohmann::json::value_t::number_float:
      AppendFloat(out, v.get<double>());
      return;
    case nlohmann::json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ' ';
        first = false;
        Append(out, e);
      }
      out += ']';
      return;
    }
    case nlohmann::json::value_t::object: {
      // nlohmann's objects are already kept in key order (byte-wise), the order wanted here.
      out += "map[";
      bool first = true;
      for (const auto& [k, e] : v.items()) {
        if (!first) out += ' ';
        first = false;
        out += k;
        out += ':';
        Append(out, e);
      }
      out += ']';
      return;
    }
    case nlohmann::json::value_t::binary:
      if (auto text = json::NumberTextOf(v)) {
        out += *text;  // a number a double cannot carry, as it was written
        return;
      }
      out += "[]";
      return;
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      out += "<nil>";
      return;
  }
}

}  // namespace

std::string DefaultText(const nlohmann::json& v) {
  std::string out;
  Append(out, v);
  return out;
}

std::string ShortestFloatText(double d) {
  std::string out;
  AppendFloat(out, d);
  return out;
}

}  // namespace kv::utils
