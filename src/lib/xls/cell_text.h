// How numbers of a legacy sheet become text: RK values, the plain decimal form, the date test of a
// cell's number format, serial day numbers as dates, and the date patterns of custom formats.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace kv::lib::xls {

// An RK value: a 30-bit integer or the top 30 bits of a double, either perhaps divided by 100.
struct RK {
  std::uint32_t v = 0;
  bool IsInt() const { return (v & 2) != 0 && (v & 1) == 0; }
  double Value() const;
  // The number text: an integer without the divide-by-100 bit as a decimal integer, every other value
  // in shortest plain decimal form (1234 / 100 gives "12.34").
  std::string String() const;
  // The value; "is int" for an integer without the divide-by-100 bit.
  Result<double> Float() const;
};
inline constexpr std::string_view ErrIsInt = "is int";

// Shortest round-trip decimal digits, never with an exponent.
std::string NumberText(double v);

struct DateTime {
  long long year = 0;
  int month = 0, day = 0, hour = 0, minute = 0, second = 0;
  long long nanos = 0;
};
// A serial day number as a UTC date and time; `date1904` selects the 1904 system. Days up to 61 go
// through the Julian day number, later ones count from 1899-12-30 (1904-01-01).
DateTime TimeFromExcelTime(double serial, bool date1904);
// "2019-03-04T00:00:00Z".
std::string Rfc3339(const DateTime& t);
// The date under a custom pattern: runs of y (2 or 4), m (1 to 3) and d (1 or 2), in either case, become
// the year, month and day; text between them is copied (quotes and backslash escapes resolved, AM/PM
// and A/P kept, bracketed sections such as [$-409] dropped); text after the last run is dropped.
std::string FormatDatePattern(std::string_view pattern, const DateTime& t);

// Whether a custom number format (index 164 or more) shows its numbers as dates.
bool CustomFormatIsDate(const std::string& pattern);

// The text of a number in a cell whose XF has format `format` (or no XF: `has_format` false); `plain`
// is the number text to use where the format is not a date. `date_patterns` holds the custom formats
// that are dates, by index.
std::string CellNumberText(double value, const std::string& plain, bool has_format, std::uint16_t format,
                           const std::map<std::uint16_t, std::string>& date_patterns, bool date1904);

}  // namespace kv::lib::xls
