// Splitting CSV text into records and writing records back.
#include "nodes/csv/codec.h"

#include <gtest/gtest.h>

namespace kv::nodes::csv {
namespace {

// Checks the CSV reader and writer against fixed texts. One table of cases serves two tests: the
// first reads each text whole, the second feeds it in pieces and expects the same records, so a
// new case covers both paths. The remaining tests look at the Records accessors, the writer's
// quoting, and a record written and read back.
struct ReadCase {
  std::string_view name;
  std::string_view text;
  char sep;
  std::vector<Record> want;
};

// Built once on first use and shared by the tests. The views in it point at string literals, so
// they stay valid for the whole run.
const std::vector<ReadCase>& ReadCases() {
  static const std::vector<ReadCase> cases = {
      {"plain lines, last without line end", "a,b\nc,d", ',', {{"a", "b"}, {"c", "d"}}},
      {"crlf and a final carriage return", "a,b\r\nc,d\r", ',', {{"a", "b"}, {"c", "d"}}},
      {"empty and comment lines skipped", "\n#x,y\na\n\n # kept\n", ',', {{"a"}, {" # kept"}}},
      {"leading blanks kept", " a, b", ',', {{" a", " b"}}},
      {"quoted field over lines with doubled quotes", "\"x\ny \"\"q\"\"\",2\n", ',', {{"x\ny \"q\"", "2"}}},
      {"crlf inside a quoted field becomes a line feed", "\"a\r\nb\"\n", ',', {{"a\nb"}}},
      {"a lone quote inside quotes is literal", "\"a\"b\",c\n", ',', {{"a\"b", "c"}}},
      {"a quote inside an unquoted field is literal", "a\"b,c\n", ',', {{"a\"b", "c"}}},
      {"unclosed quote runs to the end", "\"abc\nd,e\n", ',', {{"abc\nd,e\n"}}},
      {"ragged records", "a,b,c\nd,e\n", ',', {{"a", "b", "c"}, {"d", "e"}}},
      {"empty fields", ",,\n", ',', {{"", "", ""}}},
      {"semicolon", "a;b,c\n", ';', {{"a", "b,c"}}},
      {"byte-order mark stays", "\xEF\xBB\xBFh\n", ',', {{"\xEF\xBB\xBFh"}}},
      {"only comments", "#a\n#b", ',', {}},
      {"empty text", "", ',', {}},
      {"quoted empty field at the end", "a,\"\"", ',', {{"a", ""}}},
      {"empty trailing fields", "a,,\nb,\n,", ',', {{"a", "", ""}, {"b", ""}, {"", ""}}},
      {"crlf empty lines and a lone carriage return kept", "\r\n\r\na\rb,c\r\r\n\r", ',', {{"a\rb", "c\r"}}},
      {"a carriage return opening a line starts a record", "\r#x\n", ',', {{"\r#x"}}},
      {"closing quote then crlf", "\"a\"\r\n\"b\"\r", ',', {{"a"}, {"b"}}},
      {"quote then carriage return inside quotes is literal", "\"a\"\rb\",c\n", ',', {{"a\"\rb", "c"}}},
      {"unclosed quote ending in a carriage return", "\"ab\r", ',', {{"ab"}}},
      {"doubled quotes then the separator", "\"\"\"\"\"\",x", ',', {{"\"\"", "x"}}},
      {"a comment after a quoted field over lines", "\"a\nb\"\n#c\nd", ',', {{"a\nb"}, {"d"}}},
      {"a quote inside a field opening a line is not a comment", "\"#a\"", ',', {{"#a"}}},
  };
  return cases;
}

TEST(CsvCodecTest, ReadsRecords) {
  for (const auto& c : ReadCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadRecords(c.text, c.sep), c.want);
  }
}

// Does what ReadRecords() does, but with one Feed() per piece and no size hint, so the buffer also
// has to grow without a reservation.
std::vector<Record> InPieces(const std::vector<std::string_view>& pieces, char sep) {
  Records records;
  Reader reader(sep, records);
  for (auto p : pieces) reader.Feed(p);
  reader.Finish();
  std::vector<Record> out(records.size());
  for (std::size_t r = 0; r < records.size(); ++r) {
    for (std::size_t k = 0; k < records.Fields(r); ++k) out[r].emplace_back(records.Field(r, k));
  }
  return out;
}

// The text may arrive cut anywhere: between a carriage return and its line feed, between two quotes, right
// after a separator.
TEST(CsvCodecTest, ReadsTheSameRecordsWhereverTheTextIsCut) {
  for (const auto& c : ReadCases()) {
    SCOPED_TRACE(c.name);
    // Cuts at 0 and at the full length give an empty piece at the start or the end, which must
    // change nothing. The text "a,b\nc,d" has 7 bytes and is therefore read with 8 different cuts.
    for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
      SCOPED_TRACE(cut);
      EXPECT_EQ(InPieces({c.text.substr(0, cut), c.text.substr(cut)}, c.sep), c.want);
    }
    // One byte per piece is the hardest split: whatever the reader must remember about earlier
    // bytes has to survive in its state from one Feed() to the next.
    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < c.text.size(); ++i) bytes.push_back(c.text.substr(i, 1));
    EXPECT_EQ(InPieces(bytes, c.sep), c.want);
  }
}

TEST(CsvCodecTest, RecordsKeepTheirFieldsAndTheLongestWidth) {
  Records records;
  Reader reader(',', records);
  // Three records of 2, 3 and 1 fields, so the width must come from the middle one. The line feed
  // in the quoted field must not end its record, and the last record is ended by Finish() alone.
  reader.Feed("a,b\n\"x\ny\",,z\nq");
  reader.Finish();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records.Width(), 3u);
  EXPECT_EQ(records.Fields(0), 2u);
  EXPECT_EQ(records.Fields(1), 3u);
  EXPECT_EQ(records.Field(1, 0), "x\ny");
  EXPECT_EQ(records.Field(1, 1), "");
  EXPECT_EQ(records.Field(2, 0), "q");
  // Separators, enclosing quotes and line ends are not stored: 2 bytes from the first record, 4
  // from the second and 1 from the third make 7.
  EXPECT_EQ(records.Bytes(), std::string_view("abx\nyzq").size());
}

TEST(CsvCodecTest, WritesRecordsQuotingOnlyWhereNeeded) {
  // The cases cover each reason for quoting beside fields that need none. A leading blank is
  // quoted but a trailing one is not, a no-break space in UTF-8 counts as leading white space, and
  // a comma is plain text when the separator is a semicolon.
  struct Case {
    Record fields;
    char sep;
    std::string_view want;
  } cases[] = {
      {{"a", "b"}, ',', "a,b\n"},
      {{}, ',', "\n"},
      {{"", "x"}, ',', ",x\n"},
      {{"a,b", "say \"hi\"", "l1\nl2", "c\rd"}, ',', "\"a,b\",\"say \"\"hi\"\"\",\"l1\nl2\",\"c\rd\"\n"},
      {{" lead", "\\.", "trail "}, ',', "\" lead\",\"\\.\",trail \n"},
      {{"\xc2\xa0nbsp"}, ',', "\"\xc2\xa0nbsp\"\n"},
      {{"a,b", "c;d"}, ';', "a,b;\"c;d\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    std::string out;
    WriteRecord(out, c.fields, c.sep);
    EXPECT_EQ(out, c.want);
  }
}

TEST(CsvCodecTest, WrittenRecordsReadBackUnchanged) {
  // Mixes fields that need quotes for different reasons with an empty and a plain one, which are
  // written bare.
  Record fields = {"x\ny \"q\"", " a", "\\.", "", "plain"};
  std::string out;
  WriteRecord(out, fields, ',');
  auto back = ReadRecords(out, ',');
  // The quoted line feed must not split the record, and the count is asserted first because
  // back[0] needs an element.
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0], fields);
}

}  // namespace
}  // namespace kv::nodes::csv
