// The pieces of the mail nodes that need no server: attachment names, UIDs, date windows, search keys,
// body texts, addresses and the message GMime builds and reads back.
#include "nodes/mail/mime.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "nodes/mail/act.h"
#include "nodes/mail/read.h"
#include "nodes/mail/send.h"

namespace kv::nodes::mail {
namespace {

// Checks the mail helpers that turn one value into another, without opening a connection. The
// first tests compare small functions with fixed tables, while the first two BuildMessage tests
// build an Outgoing and read the bytes back through WalkLeaves or DecodeHeaderText, so writer and
// reader have to agree. Tests that depend on local time first set the process-wide TZ to UTC, and
// that setting stays in place for whatever runs later in the same process.
TEST(SafeAttachmentNameTest, KeepsOnlyTheLastElementWithoutControls) {
  struct Case {
    std::string in;
    std::optional<std::string> want;
  } cases[] = {{"a.pdf", "a.pdf"},
               {"../../x.sh", "x.sh"},
               {"docs/r.txt", "r.txt"},
               {"/etc/passwd", "passwd"},
               {"a\r\nb\x01.txt", "ab.txt"},
               {"", std::nullopt},
               {"dir/", std::nullopt},
               {"..", std::nullopt},
               {"x/.", std::nullopt},
               {"\n", std::nullopt},
               {"..\\..\\w.txt", "..\\..\\w.txt"}};
  for (const auto& c : cases) EXPECT_EQ(SafeAttachmentName(c.in), c.want) << c.in;
}

TEST(UidOfTest, RefusesValuesBeyond32Bits) {
  EXPECT_EQ(UidOf(1234), 1234u);
  EXPECT_EQ(UidOf(0), 0u);
  EXPECT_EQ(UidOf(4294967295), 4294967295u);
  EXPECT_EQ(UidOf(4294967296), std::nullopt);         // would be cut to 0
  EXPECT_EQ(UidOf(4294967296 + 1234), std::nullopt);  // would name UID 1234
  EXPECT_EQ(UidOf(-1), std::nullopt);
}

TEST(ParseDateWithinTest, MovesBackInLocalCalendarArithmetic) {
  // parseDateWithin and ImapDate both work in local time, while timegm below reads tm as UTC; with
  // TZ at UTC the two agree and the dates hold on every machine.
  setenv("TZ", "UTC", 1);
  tzset();
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 2;  // 31 March 2026, 12:00
  tm.tm_mday = 31;
  tm.tm_hour = 12;
  std::time_t now = timegm(&tm);
  // The 31st is chosen to make months overflow: "1month" gives 31 February, which rolls to 3 March
  // as February 2026 has 28 days, and "6months" gives 31 September, which becomes 1 October.
  struct Case {
    std::string name;
    std::optional<std::string> want;
  } cases[] = {{"1day", "30-Mar-2026"},   {"3days", "28-Mar-2026"}, {"1week", "24-Mar-2026"},
               {"2weeks", "17-Mar-2026"}, {"1month", "3-Mar-2026"}, {"2months", "31-Jan-2026"},
               {"6months", "1-Oct-2025"}, {"1year", "31-Mar-2025"}, {"1Day", std::nullopt},
               {"", std::nullopt},        {"_", std::nullopt}};
  for (const auto& c : cases) {
    auto t = parseDateWithin(c.name, now);
    EXPECT_EQ(t ? std::optional<std::string>(ImapDate(*t)) : std::nullopt, c.want) << c.name;
  }
}

TEST(SearchArgsTest, AddsOnlyKeysWithText) {
  SearchCriteria c;
  c.subject = "Invoice";
  // Zero is a set value, not a missing one, so SINCE must still be added for the epoch.
  c.since = 0;
  setenv("TZ", "UTC", 1);
  tzset();
  auto args = SearchArgs(c);
  ASSERT_EQ(args.size(), 4u);
  EXPECT_EQ(args[0].text, "SUBJECT");
  EXPECT_EQ(args[1].kind, imap::Arg::Kind::kString);
  EXPECT_EQ(args[2].text, "SINCE");
  EXPECT_EQ(args[3].text, "1-Jan-1970");
  EXPECT_TRUE(SearchArgs({}).empty());
}

TEST(BodyTextTest, TurnsValuesIntoText) {
  EXPECT_EQ(BodyText("hi"), "hi");
  EXPECT_EQ(BodyText(42.0), "42");
  EXPECT_EQ(BodyText(1.5), "1.5");
  EXPECT_EQ(BodyText(1e21), "1e+21");
  EXPECT_EQ(BodyText(true), "true");
  EXPECT_EQ(BodyText(nullptr), "");
  EXPECT_EQ(BodyText(nlohmann::json::parse(R"({"a":[1,"<"]})")), R"({"a":[1,"\u003c"]})");
}

TEST(ParseMailboxTest, TakesOneAddress) {
  auto m = ParseMailbox(" Jörg Müller <joerg@example.de>");
  ASSERT_TRUE(m) << m.error().text;
  EXPECT_EQ(m->address, "joerg@example.de");
  EXPECT_EQ(m->name, "Jörg Müller");
  // Each entry fails for its own reason, among them two addresses in one piece, a name without a
  // domain, a line break that would start a new header, and a group.
  for (std::string bad :
       std::vector<std::string>{"", " ", "a@b.c, d@e.f", "nobody", "x@y.z\r\nBcc: evil@x.y", "team: a@b.c;"})
    EXPECT_FALSE(ParseMailbox(bad)) << bad;
}

TEST(ContentTypeForTest, ChoosesByExtension) {
  EXPECT_EQ(ContentTypeFor("a.PDF"), "application/pdf");
  EXPECT_EQ(ContentTypeFor("dir.d/noext"), "application/octet-stream");
  EXPECT_EQ(ContentTypeFor("x.png"), "image/png");
}

TEST(BuildMessageTest, EncodesDisplayNamesOnlyAndReadsBack) {
  Outgoing m;
  m.from = "Jörg <joerg@example.de>";
  m.to = {"bob@example.com", " Zoë <zoe@example.com>"};
  m.subject = "Grüße";
  m.body = "Schöne Grüße\nline two";
  m.reply_to_id = "<orig@example.com>";
  // The length is passed explicitly because the data starts with a zero byte, at which a plain C
  // string would end.
  m.attachments = {{"a.bin", "application/octet-stream", std::string("\0\1\2\xff", 4)}};
  m.date = 1700000000;
  auto data = BuildMessage(m);
  ASSERT_TRUE(data) << data.error().text;
  auto head = data->substr(0, data->find("\r\n\r\n"));
  EXPECT_NE(head.find("joerg@example.de"), std::string::npos) << head;
  EXPECT_NE(head.find("From: =?UTF-8?q?J=C3=B6rg?= <joerg@example.de>\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("Subject: =?UTF-8?q?Gr=C3=BC=C3=9Fe?=\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("Jörg"), std::string::npos) << head;
  EXPECT_EQ(head.find("Bcc"), std::string::npos);
  EXPECT_NE(head.find("In-Reply-To: <orig@example.com>"), std::string::npos) << head;
  EXPECT_NE(head.find("MIME-Version: 1.0"), std::string::npos) << head;
  // Body and attachment both hold bytes above 0x7F, so this passes only if each of them gets a
  // transfer encoding.
  for (char c : *data) ASSERT_LT(static_cast<unsigned char>(c), 0x80u);
  std::vector<std::string> seen;
  auto walked = WalkLeaves(*data, [&](const Leaf& l) -> Result<void> {
    // The attachment is read without charset conversion, since its bytes are binary and must
    // return exactly.
    seen.push_back(l.attachment ? "att:" + l.filename + ":" + l.content(false) : "text:" + l.content(true));
    return {};
  });
  ASSERT_TRUE(walked);
  // The body went in with a bare "\n" and comes back with CRLF.
  EXPECT_EQ(seen, (std::vector<std::string>{"text:Schöne Grüße\r\nline two",
                                            "att:a.bin:" + std::string("\0\1\2\xff", 4)}));
}

TEST(BuildMessageTest, LongSubjectsSplitIntoWordsThatDecodeBack) {
  Outgoing m;
  m.from = "a@b.c";
  m.to = {"d@e.f"};
  for (int i = 0; i < 40; ++i) m.subject += "Grüße ";
  auto data = BuildMessage(m);
  ASSERT_TRUE(data);
  auto start = data->find("Subject: ") + 9;
  // The value is cut at the first CRLF, so the comparison below holds only while the subject is
  // written on one line.
  auto value = data->substr(start, data->find("\r\n", start) - start);
  EXPECT_EQ(DecodeHeaderText(value), m.subject);
  std::size_t word = 0;
  while ((word = value.find("=?", word)) != std::string::npos) {
    // "=?UTF-8?q?" is 10 characters long. Searching from its start could match the "?=" made by
    // its last "?" and a following "=C3", and end the word too early.
    auto end = value.find("?=", word + 10);
    // RFC 2047 allows an encoded word 75 characters, delimiters included; the 2 counts the closing
    // "?=".
    EXPECT_LE(end + 2 - word, 75u);
    word = end;
  }
}

TEST(BuildMessageTest, RefusesLineBreaksInHeaders) {
  Outgoing m;
  m.from = "a@b.c";
  m.to = {"d@e.f"};
  m.subject = "hi\r\nBcc: evil@x.y";
  EXPECT_FALSE(BuildMessage(m));
  // The subject is made valid again so that the next refusal can come only from reply_to_id; the
  // same is done before the attachment name is tried.
  m.subject = "hi";
  m.reply_to_id = "<x>\nX-Evil: 1";
  EXPECT_FALSE(BuildMessage(m));
  m.reply_to_id = "";
  m.attachments = {{"a\r\nb", "text/plain", "x"}};
  EXPECT_FALSE(BuildMessage(m));
}

}  // namespace
}  // namespace kv::nodes::mail
