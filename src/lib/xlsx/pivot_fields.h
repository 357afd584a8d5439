// The fields of a pivot cache and of the pivot tables built on it, renumbered when a column of the cache's
// source is removed (its field goes) or inserted inside it (a new empty field comes).
#pragma once

#include <optional>
#include <pugixml.hpp>
#include <string>

namespace kv::lib::xlsx {

// The cache field at `at` goes (delta -1), or a new one comes before it (delta +1, `at` may be `count`).
// Field numbers outside [0, count) are kept: -2 (and 4294967294) stand for the values, not for a field.
struct FieldShift {
  int at = 0;
  int delta = 1;
  int count = 0;  // the number of cache fields before the change
  std::optional<long long> Map(long long field) const {
    if (field < at || field >= count) return field;
    if (delta > 0) return field + 1;
    if (field == at) return std::nullopt;
    return field - 1;
  }
};

// The change to the cache definition's fields for the source column `column` (from 0, counted over the
// fields read from the source) removed (delta -1) or inserted (+1); none when the fields do not match the
// source's `width` columns, which leaves them as they are.
std::optional<FieldShift> SourceColumnField(pugi::xml_node definition, int column, int width, int delta);

// The cache definition's field list changed: the removed field goes, a new one without values comes,
// named `name` (as a refresh names a column without a header: "Column B"), or apart from the others when
// that is taken; groupings naming fields follow.
void RenumberCacheFields(pugi::xml_node definition, const FieldShift& shift, const std::string& name);

// The cached records follow: each loses the removed field's value, or gets an empty one for the new field.
// `record_index` is the place of the value in a record (records hold values for source fields only).
void RenumberCacheRecords(pugi::xml_node records, int record_index, int delta);

// A pivot table on the cache follows: its field list, the fields on its rows, columns, pages and values,
// its filters and formats. A use of the removed field goes (a pivot table left without values keeps its
// rows and columns); the laid-out items, which no longer fit, go too and are made again by a refresh.
void RenumberPivotTable(pugi::xml_node table, const FieldShift& shift);

}  // namespace kv::lib::xlsx
