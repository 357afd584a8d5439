// The CSV text format of the csv nodes: records split from file bytes and records written back.
//
// Reading: a record ends at a line feed (a carriage return before it, or before the end of the text, is
// dropped); empty lines and lines whose first byte is '#' are skipped; fields split at the separator keep
// their leading blanks; a field that begins with '"' is quoted and ends at a '"' followed by the separator or
// the line end: inside it '""' is one '"', line ends are kept as line feeds, any other '"' is literal, and an
// unclosed field runs to the end of the text; a '"' inside an unquoted field is literal. Records may differ
// in their number of fields. Bytes are not re-encoded.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kv::nodes::csv {

using Record = std::vector<std::string>;

std::vector<Record> ReadRecords(std::string_view text, char separator);

// Appends one record and a line feed. A field is quoted when it is not empty and it is exactly "\.", holds
// the separator, '"', a carriage return or a line feed, or starts with white space; inside quotes '"' is
// doubled.
void WriteRecord(std::string& out, const Record& fields, char separator);

}  // namespace kv::nodes::csv
