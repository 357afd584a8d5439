// LIST lines as real servers write them (pyftpdlib, vsftpd, ProFTPD, IIS), the entry dates' text form and
// the path split the FTP Stat uses.
#include "nodes/ftp/listing.h"

#include <gtest/gtest.h>

namespace kv::nodes::ftp {
namespace {

using namespace std::chrono;

// Feeds literal LIST lines, entries and paths to the parsing and text helpers and compares the
// results field by field. The listing tests hand in a fixed now, so the year inferred for a line
// without one does not depend on the day they run. At builds the UTC times on both sides: the now
// passed in and the dates expected back.
TimePoint At(int y, unsigned m, unsigned d, int h = 0, int min = 0) {
  return sys_days(year_month_day{year(y), month(m), day(d)}) + hours(h) + minutes(min);
}

TEST(ListingTest, ReadsUnixAndDosLines) {
  // Seen from noon on 10 March 2024, the February and March lines without a year belong to 2024,
  // while December 24 would lie ahead and must come back as 2023.
  TimePoint now = At(2024, 3, 10, 12);
  struct Case {
    const char* line;
    const char* name;
    bool dir;
    std::int64_t size;
    TimePoint date;
  } cases[] = {
      {"-rw-r--r--   1 owner    group        1234 Mar 05 09:15 report.txt", "report.txt", false, 1234,
       At(2024, 3, 5, 9, 15)},
      {"drwxr-xr-x   2 owner    group        4096 Jan 01  2020 old folder", "old folder", true, 4096,
       At(2020, 1, 1)},
      {"-rw-r--r--    1 1000     1000     99999999999 Dec 24 18:00 future.bin", "future.bin", false,
       99999999999, At(2023, 12, 24, 18)},
      {"lrwxrwxrwx   1 root     root           7 Feb 02 10:00 link -> target", "link", false, 7,
       At(2024, 2, 2, 10)},
      {"-rw-r--r-- 1 ftp 12 Mar 01 08:00 nogroup", "nogroup", false, 12, At(2024, 3, 1, 8)},
      {"-rw-r--r--   1 o g 3 Mar 09 23:59 \xc3\xa9t\xc3\xa9 \xe2\x82\xac.txt\r",
       "\xc3\xa9t\xc3\xa9 \xe2\x82\xac.txt", false, 3, At(2024, 3, 9, 23, 59)},
      {"01-16-20  02:33PM       <DIR>          Windows Dir", "Windows Dir", true, 0, At(2020, 1, 16, 14, 33)},
      {"12-01-2019  12:05AM                 1024 a b.dat", "a b.dat", false, 1024, At(2019, 12, 1, 0, 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto f = ParseListLine(c.line, now);
    // Stops the test before an empty optional is dereferenced; the cases after a failing one are
    // then not run.
    ASSERT_TRUE(f);
    EXPECT_EQ(f->Name, c.name);
    EXPECT_EQ(f->IsDir, c.dir);
    EXPECT_EQ(f->Size, c.size);
    EXPECT_EQ(f->Date, c.date);
  }
}

TEST(ListingTest, SkipsWhatIsNoEntryAndTheDotEntries) {
  std::string text =
      "total 12\r\n"
      "drwxr-xr-x 2 o g 4096 Mar 01 08:00 .\r\n"
      "drwxr-xr-x 2 o g 4096 Mar 01 08:00 ..\r\n"
      "-rw-r--r-- 1 o g 5 Mar 01 08:00 a\r\n"
      "\r\n"
      "garbage line\r\n"
      "-rw-r--r-- 1 o g 6 Mar 01 08:00 b";
  // The text has no line feed after its last entry, so finding b with size 6 also covers the
  // unterminated last line.
  auto files = ParseListing(text, At(2024, 3, 10));
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].Name, "a");
  EXPECT_EQ(files[1].Name, "b");
  EXPECT_EQ(files[1].Size, 6);
}

TEST(ListingTest, WritesDatesAsRfc3339) {
  File utc{"x", At(2024, 3, 5, 9, 15), 0, false, false};
  EXPECT_EQ(FileDateText(utc), "2024-03-05T09:15:00Z");
  // A quarter second must print as ".25", without a trailing zero, whereas the whole second above
  // prints no fraction at all.
  utc.Date += milliseconds(250);
  EXPECT_EQ(FileDateText(utc), "2024-03-05T09:15:00.25Z");
  EXPECT_EQ(FileJson(utc).dump(), R"({"Date":"2024-03-05T09:15:00.25Z","IsDir":false,"Name":"x","Size":0})");
}

TEST(ListingTest, SplitsPaths) {
  // The edge cases are a bare name, whose folder is ".", a name directly under the root, whose
  // folder stays "/", and a trailing slash, which is ignored.
  struct Case {
    const char* in;
    const char* dir;
    const char* base;
  } cases[] = {{"a/b/c", "a/b", "c"}, {"c", ".", "c"}, {"/c", "/", "c"}, {"/a/b/", "/a", "b"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto [d, b] = SplitPath(c.in);
    EXPECT_EQ(d, c.dir);
    EXPECT_EQ(b, c.base);
  }
}

}  // namespace
}  // namespace kv::nodes::ftp
