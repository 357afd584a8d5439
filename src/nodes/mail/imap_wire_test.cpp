// The IMAP framer, value parser and argument encoding.
#include "nodes/mail/imap_wire.h"

#include <gtest/gtest.h>

#include "nodes/mail/imap_client.h"

namespace kv::nodes::mail::imap {
namespace {

// Checks the wire layer without a server: bytes go through a ResponseReader into framed responses,
// hand-built responses go through ParseValues, and commands, mailbox names and number sets are
// compared with their exact encoded text. FeedAll returns only the responses its own call
// completes, so a caller that splits a stream passes the same reader twice and joins the results.
std::vector<Response> FeedAll(std::string_view data, ResponseReader& r) {
  std::vector<Response> out;
  auto ok = r.Feed(data, out);
  EXPECT_TRUE(ok) << ok.error().text;
  return out;
}

TEST(ResponseReaderTest, FramesLinesAndLiteralsAtEverySplitPoint) {
  const std::string stream =
      "* OK [CAPABILITY IMAP4rev1] ready {5}\r\n"
      "* 1 FETCH (UID 7 BODY[] {7}\r\nhello\r\nworld)\r\n"
      "* 2 FETCH (BODY[] {0}\r\n)\r\n"
      "a1 OK done\r\n";
  // Both ends are included, so an empty chunk comes first at 0 and last at the full size; other
  // splits fall inside line ends, markers and literals.
  for (std::size_t split = 0; split <= stream.size(); ++split) {
    SCOPED_TRACE(split);
    ResponseReader r;
    auto got = FeedAll(std::string_view(stream).substr(0, split), r);
    auto rest = FeedAll(std::string_view(stream).substr(split), r);
    got.insert(got.end(), rest.begin(), rest.end());
    ASSERT_EQ(got.size(), 4u);
    // The text of a status response may end in {5}; were it read as a marker, the next five bytes
    // would vanish into a literal.
    EXPECT_EQ(got[0].lines, std::vector<std::string>{"* OK [CAPABILITY IMAP4rev1] ready {5}"});
    EXPECT_EQ(got[1].lines, (std::vector<std::string>{"* 1 FETCH (UID 7 BODY[] {7}", "world)"}));
    // Five letters plus CR LF make the 7 announced bytes, so this line break belongs to the
    // literal and ends no line.
    EXPECT_EQ(got[1].literals, std::vector<std::string>{"hello\r\n"});
    EXPECT_EQ(got[2].literals, std::vector<std::string>{""});
    EXPECT_EQ(got[3].lines[0], "a1 OK done");
  }
}

TEST(ResponseReaderTest, RefusesBrokenInput) {
  // The second and third inputs pass the default limits: 70000 is over 65536 bytes for a line,
  // 999999999999 over 268435456 for a literal.
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"* OK x\rz", "CR without LF"},
      {std::string(70000, 'a'), "line longer than"},
      {"* 1 FETCH (BODY[] {999999999999}\r\n", "too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    ResponseReader r;
    std::vector<Response> out;
    auto res = r.Feed(c.in, out);
    ASSERT_FALSE(res);
    EXPECT_NE(res.error().text.find(c.want), std::string::npos) << res.error().text;
    EXPECT_NE(res.error().text.find("offset"), std::string::npos);
    EXPECT_FALSE(r.Feed("* OK\r\n", out));
  }
}

TEST(ParseValuesTest, ReadsFetchItems) {
  Response r;
  r.lines = {
      "* 3 FETCH (UID 1234 FLAGS (\\Seen) ENVELOPE (\"Wed, 1 May 2024\" \"a \\\"q\\\" \\\\ b\" "
      "((\"Ann\" NIL \"ann\" \"example.com\")) NIL NIL NIL NIL NIL NIL \"<id@x>\") "
      "BODY[HEADER.FIELDS (SUBJECT)] nil BODY[] {4}",
      ")"};
  r.literals = {"a\r\nb"};
  // Byte 10 is the opening parenthesis after "* 3 FETCH ", so the whole item list comes back as
  // one value.
  auto v = ParseValues(r, 10);
  ASSERT_TRUE(v) << v.error().text;
  ASSERT_EQ(v->size(), 1u);
  const auto& items = (*v)[0].items;
  ASSERT_EQ(items.size(), 10u);
  EXPECT_TRUE(items[0].IsAtom("uid"));
  EXPECT_EQ(items[1].text, "1234");
  EXPECT_EQ(items[3].items[0].text, "\\Seen");
  EXPECT_EQ(items[5].items[1].text, "a \"q\" \\ b");
  EXPECT_EQ(items[5].items[2].items[0].items[2].text, "ann");
  EXPECT_EQ(items[6].text, "BODY[HEADER.FIELDS (SUBJECT)]");
  EXPECT_EQ(items[7].kind, Value::Kind::kNil);
  EXPECT_EQ(items[9].text, "a\r\nb");
}

TEST(ParseValuesTest, RefusesMalformedValues) {
  // The 40 parentheses are balanced, so only the depth limit of 32 can refuse them.
  for (std::string line : std::vector<std::string>{"(a b", "\"open", ")",
                                                   std::string(40, '(') + std::string(40, ')'), "x {3} y"}) {
    SCOPED_TRACE(line);
    Response r;
    r.lines = {line};
    EXPECT_FALSE(ParseValues(r, 0));
  }
}

TEST(EncodeCommandTest, QuotesOrSendsLiteralsSoNoTextCanEndTheLine) {
  auto w = EncodeCommand("a1", "SEARCH",
                         {Arg::Atom("SUBJECT"), Arg::String("say \"hi\" \\o/"), Arg::Atom("FROM"),
                          Arg::String("x\r\na2 DELETE INBOX"), Arg::Atom("BODY"), Arg::String("Grüße")});
  ASSERT_TRUE(w) << w.error().text;
  // {18} counts bytes: x, CR LF and the 15 of the second line. Grüße takes 7, as ü and ß are two
  // bytes each in UTF-8.
  EXPECT_EQ(w->texts, (std::vector<std::string>{"a1 SEARCH SUBJECT \"say \\\"hi\\\" \\\\o/\" FROM {18}\r\n",
                                                " BODY {7}\r\n", "\r\n"}));
  EXPECT_EQ(w->literals, (std::vector<std::string>{"x\r\na2 DELETE INBOX", "Grüße"}));
  // The length 3 is given because a plain C string would end at the NUL and pass as "a".
  EXPECT_FALSE(EncodeCommand("a1", "LOGIN", {Arg::String(std::string("a\0b", 3))}));
  EXPECT_FALSE(EncodeCommand("a1", "SEARCH", {Arg::Atom("SINCE 1-Jan-2020 DELETE")}));
  EXPECT_FALSE(EncodeCommand("a1", "SEARCH", {Arg::Atom("")}));
}

TEST(EncodeMailboxNameTest, UsesModifiedUtf7) {
  struct Case {
    std::string in, want;
  } cases[] = {{"INBOX", "INBOX"},       {"Entwürfe", "Entw&APw-rfe"}, {"A&B", "A&-B"},
               {"日本語", "&ZeVnLIqe-"}, {"€ and ", "&IKw- and "},     {"😀", "&2D3eAA-"}};
  // ü is U+00FC; its 16 bits, padded to 18, give the base64 digits APw between & and -.
  for (const auto& c : cases) EXPECT_EQ(EncodeMailboxName(c.in), c.want) << c.in;
}

TEST(SequenceSetTest, WritesRuns) {
  EXPECT_EQ(SequenceSet({1, 2, 3, 7, 9, 10}), "1:3,7,9:10");
  EXPECT_EQ(SequenceSet({5}), "5");
}

}  // namespace
}  // namespace kv::nodes::mail::imap
