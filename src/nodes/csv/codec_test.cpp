// Splitting CSV text into records and writing records back.
#include "nodes/csv/codec.h"

#include <gtest/gtest.h>

namespace kv::nodes::csv {
namespace {

TEST(CsvCodecTest, ReadsRecords) {
  struct Case {
    std::string_view name;
    std::string_view text;
    char sep;
    std::vector<Record> want;
  } cases[] = {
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadRecords(c.text, c.sep), c.want);
  }
}

TEST(CsvCodecTest, WritesRecordsQuotingOnlyWhereNeeded) {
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
  Record fields = {"x\ny \"q\"", " a", "\\.", "", "plain"};
  std::string out;
  WriteRecord(out, fields, ',');
  auto back = ReadRecords(out, ',');
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0], fields);
}

}  // namespace
}  // namespace kv::nodes::csv
