// LIST replies in the forms servers write them.
#include "nodes/ftp/listing.h"

#include <array>
#include <cctype>
#include <charconv>
#include <ctime>

namespace kv::nodes::ftp {
namespace {

using namespace std::chrono;

// Splits off the next blank-separated field; rest keeps what follows, leading blanks removed.
std::string_view Field(std::string_view& rest) {
  // Both the result and rest are views into the caller's text, so nothing is copied and that text
  // must outlive them. From "  12 Jan 05" this returns "12" and leaves "Jan 05"; with nothing but
  // blanks left it returns an empty view.
  std::size_t i = 0;
  while (i < rest.size() && rest[i] == ' ') ++i;
  std::size_t j = i;
  while (j < rest.size() && rest[j] != ' ') ++j;
  std::string_view f = rest.substr(i, j - i);
  rest.remove_prefix(j);
  std::size_t k = 0;
  while (k < rest.size() && rest[k] == ' ') ++k;
  rest.remove_prefix(k);
  return f;
}

// The whole field must be a number: "12a" is refused because parsing stops before the end, and a
// value too large for long long is refused through ec.
std::optional<long long> Number(std::string_view s) {
  long long v = 0;
  if (s.empty()) return std::nullopt;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Gives 1 to 12, or 0 for a text that is no month name, so callers can use the result as a
// condition. Case does not matter.
int Month(std::string_view m) {
  static constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                               "jul", "aug", "sep", "oct", "nov", "dec"};
  if (m.size() != 3) return 0;
  std::string lower;
  // std::tolower is undefined for negative values, which a plain char can hold for bytes above
  // 127; hence the cast to unsigned char.
  for (char c : m) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (kMonths[i] == lower) return static_cast<int>(i) + 1;
  }
  return 0;
}

std::optional<TimePoint> Utc(int year, int month, int day, int hour, int minute) {
  // The range checks come before the casts to unsigned below, so a negative month or day never
  // reaches them.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59) {
    return std::nullopt;
  }
  auto ymd = year_month_day{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                            std::chrono::day(static_cast<unsigned>(day))};
  // A day of 31 passes the range check but not every month has one: 31 April, or 29 February in
  // 2023, is turned away here.
  if (!ymd.ok()) return std::nullopt;
  return sys_days(ymd) + hours(hour) + minutes(minute);
}

// "-rw-r--r-- 1 owner group 1234 Jan 05 12:00 name" or "... Jan 05  2020 name".
std::optional<File> ParseUnix(std::string_view line, TimePoint now) {
  std::string_view rest = line;
  std::string_view perms = Field(rest);
  if (perms.size() < 10 || std::string_view("-dlcbps").find(perms[0]) == std::string_view::npos)
    return std::nullopt;
  // Links count, owner, group (some servers leave the group out), then the size before the month.
  std::vector<std::string_view> fields;
  // The number of columns before the month varies, so fields are gathered until a month name
  // follows a number. For "1 ftp 12 Mar" that leaves 1, ftp and 12, the last being the size.
  // Asking for a number just before keeps a group called "mar" after a text owner from being taken
  // for the month.
  for (int i = 0; i < 5 && !rest.empty(); ++i) {
    std::string_view before = rest;
    std::string_view f = Field(rest);
    if (Month(f) && !fields.empty() && Number(fields.back())) {
      // Puts the month back, since the code after the loop reads it again from rest.
      rest = before;
      break;
    }
    fields.push_back(f);
  }
  if (fields.empty()) return std::nullopt;
  auto size = Number(fields.back());
  if (!size) return std::nullopt;
  // Each Field call consumes from rest, so month, day and time or year must be read in this order;
  // what remains is the name, inner blanks included.
  int month = Month(Field(rest));
  auto day = Number(Field(rest));
  std::string_view when = Field(rest);
  if (!month || !day || rest.empty()) return std::nullopt;
  std::optional<TimePoint> t;
  if (auto colon = when.find(':'); colon != std::string_view::npos) {
    auto h = Number(when.substr(0, colon));
    auto m = Number(when.substr(colon + 1));
    if (!h || !m) return std::nullopt;
    // A clock time means the line carries no year. With now at 10 March 2024, "Dec 24 18:00" first
    // becomes December 2024, more than a day ahead, and so falls back to 2023. The day of slack
    // keeps a file stamped slightly ahead of now in the current year.
    int year = static_cast<int>(year_month_day(floor<days>(now)).year());
    t = Utc(year, month, static_cast<int>(*day), static_cast<int>(*h), static_cast<int>(*m));
    if (t && *t > now + hours(24))
      t = Utc(year - 1, month, static_cast<int>(*day), static_cast<int>(*h), static_cast<int>(*m));
  } else {
    auto y = Number(when);
    if (!y) return std::nullopt;
    t = Utc(static_cast<int>(*y), month, static_cast<int>(*day), 0, 0);
  }
  if (!t) return std::nullopt;
  File f;
  f.Name = std::string(rest);
  // Only links are cut, at the first arrow; an ordinary file with " -> " in its name keeps it
  // whole.
  if (perms[0] == 'l') {
    if (auto arrow = f.Name.find(" -> "); arrow != std::string::npos) f.Name.resize(arrow);
  }
  f.IsDir = perms[0] == 'd';
  f.Size = *size;
  f.Date = *t;
  return f;
}

// "01-16-20  02:33PM       <DIR>          name" or "01-16-2020  14:33   1234 name".
std::optional<File> ParseDos(std::string_view line) {
  std::string_view rest = line;
  std::string_view date = Field(rest);
  std::string_view time = Field(rest);
  std::string_view sizeOrDir = Field(rest);
  // The length test stands first because date[2] and date[5] are read right after it.
  if (date.size() < 8 || date[2] != '-' || date[5] != '-' || time.size() < 4 || rest.empty())
    return std::nullopt;
  auto mo = Number(date.substr(0, 2));
  auto d = Number(date.substr(3, 2));
  auto y = Number(date.substr(6));
  if (!mo || !d || !y) return std::nullopt;
  long long year = *y;
  // Two-digit years pivot at 70: "20" becomes 2020 and "85" becomes 1985. A longer date has its
  // year taken as written.
  if (date.size() == 8) year += year < 70 ? 2000 : 1900;
  bool pm = false, am = false;
  std::string_view clock = time;
  if (clock.size() > 2) {
    std::string_view suffix = clock.substr(clock.size() - 2);
    pm = suffix == "PM" || suffix == "pm";
    am = suffix == "AM" || suffix == "am";
    if (pm || am) clock.remove_suffix(2);
  }
  auto colon = clock.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto h = Number(clock.substr(0, colon));
  auto m = Number(clock.substr(colon + 1));
  if (!h || !m) return std::nullopt;
  long long hour = *h;
  if ((pm || am) && (hour < 1 || hour > 12)) return std::nullopt;
  // Turns the 12-hour clock into 24 hours: 02:33PM is 14:33, 12:05AM is 0:05, and 12 PM stays 12.
  // Without a suffix the hour is used as it stands.
  if (pm && hour != 12) hour += 12;
  if (am && hour == 12) hour = 0;
  auto t = Utc(static_cast<int>(year), static_cast<int>(*mo), static_cast<int>(*d), static_cast<int>(hour),
               static_cast<int>(*m));
  if (!t) return std::nullopt;
  File f;
  f.Name = std::string(rest);
  f.Date = *t;
  if (sizeOrDir == "<DIR>") {
    f.IsDir = true;
  } else {
    auto size = Number(sizeOrDir);
    if (!size) return std::nullopt;
    f.Size = *size;
  }
  return f;
}

}  // namespace

std::optional<File> ParseListLine(std::string_view line, TimePoint now) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.empty()) return std::nullopt;
  // The first character settles the form: DOS lines open with the date's digit, Unix lines with a
  // type character such as '-' or 'd'.
  if (std::isdigit(static_cast<unsigned char>(line[0]))) return ParseDos(line);
  return ParseUnix(line, now);
}

std::vector<File> ParseListing(std::string_view text, TimePoint now) {
  std::vector<File> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A last line without a line feed uses up the whole text, which ends the loop.
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    auto f = ParseListLine(line, now);
    // A line that cannot be read is dropped without an error, so one odd line does not cost the
    // rest of the listing. The test of f must come before its name is looked at.
    if (!f || f->Name == "." || f->Name == "..") continue;
    out.push_back(std::move(*f));
  }
  return out;
}

}  // namespace kv::nodes::ftp
