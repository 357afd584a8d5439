// Date rendering for the usual format tokens: y, m, d, h, s, AM/PM, quoted and escaped literals.
#include "lib/xlsx/number_format.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace kv::lib::xlsx {

namespace {

// Turns a stored serial day number into date and time text under a format code. Tokenize cuts the
// code into literals and typed fields and settles there whether an m means month or minute.
// FormatDate parses and range-checks the number, rounds it to whole seconds, splits off the time
// of day, gets the calendar date from FromDays, then appends text token by token. IsDateFormat
// runs the same tokenizer, so detection and rendering agree on what counts as a field.
const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                         "July",    "August",   "September", "October", "November", "December"};
const char* kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Month and day start at 1, while wday starts at 0 for Sunday so that it indexes kDays directly.
// FromDays fills only y, m and d.
struct Civil {
  long long y;
  int m, d, hh, mi, ss, wday;
};

// Howard Hinnant's days-to-civil.
void FromDays(long long z, Civil& c) {
  // Moves the origin from 1970-01-01 to 0000-03-01; with years starting in March the leap day
  // comes last and one formula fits the month lengths. For z = 18292 this gives 737760, era 5, yoe
  // 19, doy 336 and mp 10: January 31, with the year 2019 moved on to 2020.
  z += 719468;
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  long long doe = z - era * 146097;
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long y = yoe + era * 400;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  c.d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  c.m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  c.y = y + (c.m <= 2);
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

struct Token {
  enum Kind { kLiteral, kYear, kMonth, kDay, kHour, kMinute, kSecond, kAmPm } kind;
  std::string text;  // literal text, or the token letters
};

std::vector<Token> Tokenize(std::string_view code) {
  // Only the first section is used (the one for positive numbers).
  std::vector<Token> out;
  for (std::size_t i = 0; i < code.size();) {
    char c = code[i];
    char l = Lower(c);
    if (c == ';') break;
    if (c == '"') {
      std::size_t end = code.find('"', i + 1);
      // An unclosed quote runs to the end of the code; i then lands past the end and the loop
      // stops.
      if (end == std::string_view::npos) end = code.size();
      out.push_back({Token::kLiteral, std::string(code.substr(i + 1, end - i - 1))});
      i = end + 1;
      continue;
    }
    if (c == '\\' && i + 1 < code.size()) {
      out.push_back({Token::kLiteral, std::string(1, code[i + 1])});
      i += 2;
      continue;
    }
    if (c == '[') {
      std::size_t end = code.find(']', i);
      if (end == std::string_view::npos) end = code.size();
      std::string inner(code.substr(i + 1, end - i - 1));
      // [h], [m], [s]: elapsed time, shown here as the plain field.
      if (!inner.empty() && (Lower(inner[0]) == 'h' || Lower(inner[0]) == 'm' || Lower(inner[0]) == 's')) {
        Token::Kind k = Lower(inner[0]) == 'h'   ? Token::kHour
                        : Lower(inner[0]) == 'm' ? Token::kMinute
                                                 : Token::kSecond;
        // The bracketed letters are kept as text, so [hh] still pads to two digits. [m] is a
        // minute at once and needs no help from the second pass.
        out.push_back({k, inner});
      }
      i = end + 1;
      continue;
    }
    // Both marks consume the character after them: "_)" leaves one space, "*-" leaves nothing.
    if (c == '_' || c == '*') {
      if (c == '_') out.push_back({Token::kLiteral, " "});
      i += 2;
      continue;
    }
    // Matched whole, since read letter by letter its M would become a month.
    if (code.substr(i, 5) == "AM/PM" || code.substr(i, 5) == "am/pm") {
      out.push_back({Token::kAmPm, "AM/PM"});
      i += 5;
      continue;
    }
    if (code.substr(i, 3) == "A/P" || code.substr(i, 3) == "a/p") {
      out.push_back({Token::kAmPm, "A/P"});
      i += 3;
      continue;
    }
    if (l == 'y' || l == 'm' || l == 'd' || l == 'h' || l == 's') {
      // The length of the run selects the width or style later, so "mmss" gives two tokens of two
      // letters each.
      std::size_t j = i;
      while (j < code.size() && Lower(code[j]) == l) ++j;
      Token::Kind k = l == 'y'   ? Token::kYear
                      : l == 'm' ? Token::kMonth
                      : l == 'd' ? Token::kDay
                      : l == 'h' ? Token::kHour
                                 : Token::kSecond;
      out.push_back({k, std::string(code.substr(i, j - i))});
      i = j;
      continue;
    }
    out.push_back({Token::kLiteral, std::string(1, c)});
    ++i;
  }
  // m or mm right after an hour or right before a second is a minute.
  int last_time = -1;
  // Literals leave last_time alone, so the colon in "h:mm" does not part the two fields; other
  // fields reset it. In "m/d/yy hh:mm" the first m is followed by a day and stays a month, while
  // mm follows hh and becomes a minute. In "mm:ss" the look ahead to the second decides.
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i].kind == Token::kHour) last_time = static_cast<int>(i);
    if (out[i].kind == Token::kMonth && out[i].text.size() <= 2) {
      bool after_hour = last_time >= 0;
      bool before_second = false;
      for (std::size_t j = i + 1; j < out.size(); ++j) {
        if (out[j].kind == Token::kLiteral) continue;
        before_second = out[j].kind == Token::kSecond;
        break;
      }
      if (after_hour || before_second) out[i].kind = Token::kMinute;
      last_time = -1;
    } else if (out[i].kind != Token::kLiteral && out[i].kind != Token::kHour) {
      last_time = -1;
    }
  }
  return out;
}

std::string Pad2(long long v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%02lld", v);
  return buf;
}

}  // namespace

std::string_view BuiltInFormat(int id) {
  switch (id) {
    case 1:
      return "0";
    case 2:
      return "0.00";
    case 3:
      return "#,##0";
    case 4:
      return "#,##0.00";
    case 9:
      return "0%";
    case 10:
      return "0.00%";
    case 11:
      return "0.00E+00";
    case 12:
      return "# ?/?";
    case 13:
      return "# ?\?/??";
    case 14:
      return "mm-dd-yy";
    case 15:
      return "d-mmm-yy";
    case 16:
      return "d-mmm";
    case 17:
      return "mmm-yy";
    case 18:
      return "h:mm AM/PM";
    case 19:
      return "h:mm:ss AM/PM";
    case 20:
      return "hh:mm";
    case 21:
      return "hh:mm:ss";
    case 22:
      return "m/d/yy hh:mm";
    case 45:
      return "mm:ss";
    case 46:
      return "[h]:mm:ss";
    case 47:
      return "mmss.0";
    case 49:
      return "@";
    default:
      return "";
  }
}

bool IsDateFormat(std::string_view code) {
  for (const auto& t : Tokenize(code)) {
    // AM/PM alone does not make a date format; at least one real field is needed.
    if (t.kind != Token::kLiteral && t.kind != Token::kAmPm) return true;
  }
  return false;
}

// 25569 is the serial of 1970-01-01, so 43200 seconds give 25569.5.
double UnixToSerial(long long unix_seconds) { return static_cast<double>(unix_seconds) / 86400.0 + 25569.0; }

std::string FormatDate(const std::string& value, std::string_view code, bool date1904) {
  char* end = nullptr;
  double serial = std::strtod(value.c_str(), &end);
  // The empty check is needed because strtod stops at the end of an empty string too, which would
  // pass as 0. The finite check stops texts such as "inf", which strtod accepts.
  if (value.empty() || end != value.c_str() + value.size() || !std::isfinite(serial)) return value;
  // Shifted before the range check, so the limits below are serials of the 1900 system.
  if (date1904) serial += 1462;
  if (serial < 0 || serial > 2958465) return value;  // 9999-12-31
  // Rounding comes before the split so that a carry reaches the day: 0.999999 becomes 86400
  // seconds, day 1 at 00:00:00. It also makes 43861.586805555555 show 14:05:00 instead of
  // 14:04:59.
  long long total = std::llround(serial * 86400.0);
  long long days = total / 86400;
  long long secs = total % 86400;
  // Serial 60 is the 29 February 1900 that the 1900 system counts; earlier days are one off.
  Civil c{};
  if (days < 61 && !date1904) {
    if (days == 60) {
      c.y = 1900, c.m = 2, c.d = 29;
    } else {
      FromDays(days - 25568, c);
    }
  } else {
    FromDays(days - 25569, c);
  }
  // Day 0 of the Unix count was a Thursday, hence the 4; adding 7 keeps the remainder from going
  // negative. Serial 43861 gives (1 + 7 + 4) % 7 = 5, Friday.
  c.wday = static_cast<int>(((days - 25569) % 7 + 7 + 4) % 7);
  c.hh = static_cast<int>(secs / 3600);
  c.mi = static_cast<int>(secs / 60 % 60);
  c.ss = static_cast<int>(secs % 60);

  auto tokens = Tokenize(code);
  bool twelve = false;
  // Needs its own pass, because the marker usually stands after the hour it affects.
  for (const auto& t : tokens) twelve = twelve || t.kind == Token::kAmPm;
  std::string out;
  for (const auto& t : tokens) {
    std::size_t n = t.text.size();
    switch (t.kind) {
      case Token::kLiteral:
        out += t.text;
        break;
      case Token::kYear:
        out += n <= 2 ? Pad2(c.y % 100) : std::to_string(c.y);
        break;
      case Token::kMonth:
        if (n >= 5)
          out += kMonths[c.m - 1][0];
        else if (n == 4)
          out += kMonths[c.m - 1];
        else if (n == 3)
          out += std::string(kMonths[c.m - 1]).substr(0, 3);
        else
          out += n == 2 ? Pad2(c.m) : std::to_string(c.m);
        break;
      case Token::kDay:
        if (n >= 4)
          out += kDays[c.wday];
        else if (n == 3)
          out += std::string(kDays[c.wday]).substr(0, 3);
        else
          out += n == 2 ? Pad2(c.d) : std::to_string(c.d);
        break;
      case Token::kHour: {
        int h = c.hh;
        // Hours 0 and 12 both show as 12, and 14 shows as 2; c.hh stays on 24 hours for the AM/PM
        // choice.
        if (twelve) h = h % 12 == 0 ? 12 : h % 12;
        out += n >= 2 ? Pad2(h) : std::to_string(h);
        break;
      }
      case Token::kMinute:
        out += n >= 2 ? Pad2(c.mi) : std::to_string(c.mi);
        break;
      case Token::kSecond:
        out += n >= 2 ? Pad2(c.ss) : std::to_string(c.ss);
        break;
      case Token::kAmPm:
        if (t.text == "A/P")
          out += c.hh < 12 ? "A" : "P";
        else
          out += c.hh < 12 ? "AM" : "PM";
        break;
    }
  }
  return out;
}

}  // namespace kv::lib::xlsx
