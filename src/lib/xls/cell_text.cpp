// Number and date texts of legacy cells.
#include "lib/xls/cell_text.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "json/writer.h"
#include "lib/xlsx/number_format.h"

namespace kv::lib::xls {

double RK::Value() const {
  double d;
  if (v & 2) {
    d = static_cast<double>(static_cast<std::int32_t>(v) >> 2);
  } else {
    std::uint64_t bits = std::uint64_t(v & 0xFFFFFFFCu) << 32;
    std::memcpy(&d, &bits, sizeof d);
  }
  return (v & 1) ? d / 100 : d;
}

std::string RK::String() const {
  if (IsInt()) return std::to_string(static_cast<std::int32_t>(v) >> 2);
  return NumberText(Value());
}

Result<double> RK::Float() const {
  if (IsInt()) return Fail(std::string(ErrIsInt));
  return Value();
}

std::string NumberText(double v) {
  std::string out;
  json::AppendFloatPlain(out, v);
  return out;
}

namespace {

void CivilFromDays(long long z, long long& y, int& m, int& d) {
  // Days since 1970-01-01 to the proleptic Gregorian calendar.
  z += 719468;
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  long long doe = z - era * 146097;
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

}  // namespace

DateTime TimeFromExcelTime(double serial, bool date1904) {
  DateTime t;
  if (!std::isfinite(serial) || std::fabs(serial) > 1e8) serial = 0;
  double whole = std::trunc(serial);
  long long n = static_cast<long long>(whole);
  if (n > 61) {
    long long base = date1904 ? -24107 : -25569;  // 1904-01-01, 1899-12-30 as days since 1970-01-01
    long long nanos = static_cast<long long>(86400e9 * (serial - whole));
    long long days = base + n + nanos / 86400000000000LL;
    nanos %= 86400000000000LL;
    CivilFromDays(days, t.year, t.month, t.day);
    t.hour = static_cast<int>(nanos / 3600000000000LL);
    t.minute = static_cast<int>(nanos / 60000000000LL % 60);
    t.second = static_cast<int>(nanos / 1000000000LL % 60);
    t.nanos = nanos % 1000000000LL;
    return t;
  }
  double j = date1904 ? 2416480.5 : 2415018.5;
  double jw = std::trunc(j), sw = whole;
  long long days = static_cast<long long>(jw + sw);
  double f = (j - jw) + (serial - sw);
  if (-0.5 < f && f < 0.5) {
    f += 0.5;
  } else if (f >= 0.5) {
    days += 1;
    f -= 0.5;
  } else {
    days -= 1;
    f += 1.5;
  }
  long long l = days + 68569;
  long long nn = 4 * l / 146097;
  l = l - (146097 * nn + 3) / 4;
  long long i = 4000 * (l + 1) / 1461001;
  l = l - 1461 * i / 4 + 31;
  long long jj = 80 * l / 2447;
  t.day = static_cast<int>(l - 2447 * jj / 80);
  l = jj / 11;
  t.month = static_cast<int>(jj + 2 - 12 * l);
  t.year = 100 * (nn - 49) + i + l;
  t.hour = static_cast<int>(std::floor(24 * f));
  t.minute = static_cast<int>(static_cast<long long>(std::floor(1440 * f)) % 60);
  t.second = static_cast<int>(static_cast<long long>(std::floor(86400 * f)) % 60);
  t.nanos = static_cast<long long>(std::floor(86400e9 * f)) % 1000000000LL;
  return t;
}

std::string Rfc3339(const DateTime& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02dZ", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return buf;
}

namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The length of an AM/PM or A/P mark (either case) at the start of s, else 0: its M is no month.
std::size_t HalfDayMark(std::string_view s) {
  for (std::string_view mark : {"am/pm", "a/p"}) {
    std::size_t k = 0;
    while (k < mark.size() && k < s.size() && LowerAscii(s[k]) == mark[k]) ++k;
    if (k == mark.size()) return k;
  }
  return 0;
}

}  // namespace

std::string FormatDatePattern(std::string_view p, const DateTime& t) {
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string out, pending;  // pending: literal text not yet followed by a run
  char buf[32];
  for (std::size_t i = 0; i < p.size();) {
    char c = LowerAscii(p[i]);
    if (std::size_t n = HalfDayMark(p.substr(i))) {
      pending.append(p.substr(i, n));
      i += n;
      continue;
    }
    if (c == 'y' || c == 'm' || c == 'd') {
      std::size_t n = 1;
      while (i + n < p.size() && LowerAscii(p[i + n]) == c) ++n;
      i += n;
      out += pending;
      pending.clear();
      buf[0] = '\0';
      if (c == 'y' && n == 2) std::snprintf(buf, sizeof buf, "%02lld", ((t.year % 100) + 100) % 100);
      if (c == 'y' && n == 4) std::snprintf(buf, sizeof buf, "%04lld", t.year);
      if (c == 'm' && n == 1) std::snprintf(buf, sizeof buf, "%d", t.month);
      if (c == 'm' && n == 2) std::snprintf(buf, sizeof buf, "%02d", t.month);
      if (c == 'm' && n == 3 && t.month >= 1 && t.month <= 12)
        std::snprintf(buf, sizeof buf, "%s", kMonths[t.month - 1]);
      if (c == 'd' && n == 1) std::snprintf(buf, sizeof buf, "%d", t.day);
      if (c == 'd' && n == 2) std::snprintf(buf, sizeof buf, "%02d", t.day);
      out += buf;
      continue;
    }
    if (c == '"') {
      std::size_t end = p.find('"', i + 1);
      if (end == std::string_view::npos) end = p.size();
      pending.append(p.substr(i + 1, end - i - 1));
      i = end + 1;
      continue;
    }
    if (c == '[') {
      std::size_t end = p.find(']', i + 1);
      i = end == std::string_view::npos ? p.size() : end + 1;
      continue;
    }
    if (c == '\\' && i + 1 < p.size()) {
      pending += p[i + 1];
      i += 2;
      continue;
    }
    pending += c;
    ++i;
  }
  return out;
}

namespace {

bool IsBuiltInDate(std::uint16_t f) {
  return (f >= 14 && f <= 17) || f == 22 || (f >= 27 && f <= 36) || (f >= 50 && f <= 58);
}

// ASCII and basic Cyrillic letters in lower case; the rest as it is.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto c = static_cast<unsigned char>(out[i]);
    if (c >= 'A' && c <= 'Z') {
      out[i] = static_cast<char>(c + 32);
    } else if (c == 0xD0 && i + 1 < out.size()) {
      auto d = static_cast<unsigned char>(out[i + 1]);
      if (d >= 0x90 && d <= 0x9F)
        out[i + 1] = static_cast<char>(d + 0x20);  // А-П -> а-п
      else if (d >= 0xA0 && d <= 0xAF)
        out[i] = static_cast<char>(0xD1), out[i + 1] = static_cast<char>(d - 0x20);  // Р-Я
      ++i;
    }
  }
  return out;
}

}  // namespace

bool CustomFormatIsDate(const std::string& t) {
  std::string l = Lower(t);
  if (l == "general" || t.find('#') != std::string::npos || t.find(".00") != std::string::npos) return false;
  for (const char* s : {"m/y", "d/y", "m.y", "d.y", "h:", "д.г"}) {
    if (l.find(s) != std::string::npos) return false;
  }
  // Formats without any date or time token ("0", "0%", "0.0", "@") show numbers, not dates.
  return xlsx::IsDateFormat(t);
}

std::string CellNumberText(double value, const std::string& plain, bool has_format, std::uint16_t f,
                           const std::map<std::uint16_t, std::string>& date_patterns, bool date1904) {
  if (!has_format) return plain;
  if (f < 164) return IsBuiltInDate(f) ? Rfc3339(TimeFromExcelTime(value, date1904)) : plain;
  auto it = date_patterns.find(f);
  if (it == date_patterns.end()) return plain;
  return FormatDatePattern(it->second, TimeFromExcelTime(value, date1904));
}

}  // namespace kv::lib::xls
