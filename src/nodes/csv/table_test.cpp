// The table text csv-read writes straight from its records, against the table model it stands for: the
// records filled and named into a Table, Jsonify when asked, TableJson, written by json::Write.
#include "nodes/csv/table.h"

#include <gtest/gtest.h>

#include <random>

#include "json/writer.h"

namespace kv::nodes::csv {
namespace {

// Checks the text AppendReadTable writes straight from the records against a longer route that
// builds the same result as a Table. Both routes get the same text, separator, fill and flags:
// this one parses, pads, names and maps the rows before json::Write, while Direct leaves all of
// that to AppendReadTable. The tests ask for equal strings, over chosen texts in every setting and
// then over random ones. No expected text is spelled out, since the model defines it.
std::string ThroughTheModel(std::string_view text, char sep, const std::string& fill, bool headers,
                            bool jsonify) {
  auto records = ReadRecords(text, sep);
  std::size_t width = 0;
  for (const auto& r : records) width = std::max(width, r.size());
  for (auto& r : records) r.resize(width, fill);
  Table table;
  table.Columns.emplace();
  table.Rows.emplace();
  std::size_t first = headers && !records.empty() ? 1 : 0;
  for (std::size_t k = 0; k < width; ++k) {
    // A header cell equal to the fill counts as unnamed: "x,,z" with an empty fill names its
    // second column NumberToColumn(2), "B". Cells added by the padding above are treated the same
    // way.
    bool named = first == 1 && records[0][k] != fill;
    table.Columns->push_back(named ? records[0][k] : NumberToColumn(static_cast<std::int64_t>(k + 1)));
  }
  for (std::size_t i = first; i < records.size(); ++i) {
    Table::Row row;
    // Assigning by name lets a later column overwrite an earlier one: "k,k,j,k" over "1,2,3,4"
    // leaves j = 3 and k = 4.
    for (std::size_t k = 0; k < width; ++k) row[(*table.Columns)[k]] = records[i][k];
    table.Rows->push_back(std::move(row));
  }
  if (jsonify) table = Jsonify(table);
  return json::Write(TableJson(table)).value();
}

std::string Direct(std::string_view text, char sep, const std::string& fill, bool headers, bool jsonify) {
  Records records;
  Reader reader(sep, records);
  reader.Feed(text);
  reader.Finish();
  std::string out;
  AppendReadTable(out, records, fill, headers, jsonify);
  return out;
}

TEST(CsvTableTest, WritesWhatTheTableModelWrites) {
  struct Case {
    std::string_view name, text;
  } cases[] = {
      {"empty", ""},
      {"only comments", "#a\n\n"},
      {"header only", "a,b\n"},
      {"ragged", "a,b,c\nd,e\n"},
      {"empty header cells", "x,,z\n1,2,3\n"},
      {"a fill text as a header cell", "\",\",\";\",b\n1,2,3\n"},
      {"duplicate names", "k,k,j,k\n1,2,3,4\n"},
      {"names that meet under jsonify", "A b,a B,a_b,A_B\n1,2,3,4\n5\n"},
      {"characters json escapes", "<h>,&\"q\"\n\x01\xff\xe2\x80\xa8,\\\n"},
      {"the empty name", ",a\n1,2\n"},
  };
  for (const auto& c : cases) {
    for (char sep : {',', ';'}) {
      // The fills "," and ";" let a quoted header cell equal the fill, so that it must give way to
      // the column's letters.
      for (const std::string fill : {"", ",", ";"}) {
        for (bool headers : {false, true}) {
          for (bool jsonify : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.name << " sep " << sep << " fill '" << fill << "' headers "
                                              << headers << " jsonify " << jsonify);
            EXPECT_EQ(Direct(c.text, sep, fill, headers, jsonify),
                      ThroughTheModel(c.text, sep, fill, headers, jsonify));
          }
        }
      }
    }
  }
}

// Texts made of the bytes that matter to the format, to the names and to JSON, in every setting.
TEST(CsvTableTest, WritesWhatTheTableModelWritesForMixedTexts) {
  const std::string alphabet = ",;\"\r\n# aAbB_<\xff";
  // The fixed seed repeats the same texts on each run with the same standard library, so a failure
  // can be reproduced.
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1), len(0, 40);
  for (int n = 0; n < 2000; ++n) {
    std::string text;
    for (std::size_t i = len(rng); i > 0; --i) text += alphabet[pick(rng)];
    // The remainders of n mix the settings: n = 7 gives separator and fill ";", no headers and no
    // jsonify.
    char sep = n % 2 ? ';' : ',';
    std::string fill = n % 3 == 0 ? "" : std::string(1, sep);
    bool headers = n % 4 < 2, jsonify = n % 5 < 2;
    SCOPED_TRACE(::testing::Message() << ::testing::PrintToString(text) << " " << headers << jsonify);
    ASSERT_EQ(Direct(text, sep, fill, headers, jsonify), ThroughTheModel(text, sep, fill, headers, jsonify));
  }
}

}  // namespace
}  // namespace kv::nodes::csv
