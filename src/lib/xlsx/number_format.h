// How a stored number is shown as text: date and time formats are rendered, every other format shows the
// number as stored.
#pragma once

#include <string>
#include <string_view>

namespace kv::lib::xlsx {

// The format code of a built-in number format id, "" for ids without one (General included).
std::string_view BuiltInFormat(int id);

// Whether the format code shows a date or a time (it holds y, m, d, h or s outside quotes and brackets).
bool IsDateFormat(std::string_view code);

// The text of `value` (the cell's stored number text) under a date format code; `date1904` selects the
// 1904 date system. A value that is not a number, or lies outside years 1900..9999, is returned as it is.
std::string FormatDate(const std::string& value, std::string_view code, bool date1904);

// Seconds since 1970-01-01 UTC -> serial day number of the 1900 date system.
double UnixToSerial(long long unix_seconds);

}  // namespace kv::lib::xlsx
