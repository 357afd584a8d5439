// XML documents and the JSON text they convert to; reading stops, safety limits and the extension points.
#include "lib/xml2json/convert.h"

#include <gtest/gtest.h>

#include <array>

#include "lib/xml2json/decoder.h"
#include "lib/xml2json/encoder.h"

namespace kv::lib::xml2json {
namespace {

// Checks the conversion along two paths: Read drives a decoder and an encoder by hand, so that the
// stop reason and the partial tree can be seen, and Convert is then run on the same input. The
// table tests cover complete documents, readings that end early yet succeed, and inputs that make
// decoding fail. The last test passes plugins through Convert and then uses an encoder directly
// for its null and error cases.
struct Converted {
  std::string json;
  std::string stop;
  bool failed = false;  // Decode failed (with the stop reason)
};

// Encodes the tree even when decoding failed, so a test can see what was kept. Nothing reaches
// root until an element closes, so an input that stops inside its root element gives the empty
// JSON string.
Converted Read(std::string_view xml) {
  Node root;
  Decoder d(xml);
  auto decoded = d.Decode(root);
  if (!decoded) {
    // A failed decode has to carry the same text that StopReason reports.
    EXPECT_EQ(decoded.error().text, d.StopReason());
  }
  std::string out;
  Encoder e(out);
  EXPECT_TRUE(e.Encode(&root));
  return {out, d.StopReason(), !decoded};
}

// Each row must be read to its end, with an empty stop reason. Child labels are expected in sorted
// order, not document order: n, f, t in the input come out as f, n, t. Values under one label keep
// their document order.
TEST(ConvertTest, WritesDocumentsByTheFixedRules) {
  // Text rows turn on where a piece ends, as each new piece replaces the one before. In the row
  // with x, a CDATA y and two blanks there are three pieces; the last trims to nothing, so the
  // result is empty. The UTF-16 row gives its length, 18, because the bytes contain NULs that
  // would otherwise end the string early.
  struct Case {
    std::string_view name, xml, want;
  } cases[] = {
      {"attributes and repeated children", R"(<a x="1"><b>t</b><b>u</b></a>)",
       R"({"a": {"$": {"x": "1"}, "b": ["t", "u"]}})"},
      {"text only", "<a>text</a>", R"({"a": "text"})"},
      {"text beside attributes", R"(<a x="1">text</a>)", R"({"a": {"-": "text", "$": {"x": "1"}}})"},
      {"numbers stay texts", "<a><n>42</n><f>-1.5e3</f><t>true</t></a>",
       R"({"a": {"f": "-1.5e3", "n": "42", "t": "true"}})"},
      {"text without markup", "  hello &amp; bye \n", R"("hello \u0026 bye")"},
      {"escapes", "<a>a\t&lt;\nb</a>", R"({"a": "a\t\u003c\nb"})"},
      {"empty element", "<a><b/><c></c></a>", R"({"a": {"b": "", "c": ""}})"},
      {"namespaces dropped", R"(<ns:a xmlns:ns="urn:x" ns:y="2"><ns:b>t</ns:b><b>u</b></ns:a>)",
       R"({"a": {"$": {"ns": "urn:x", "y": "2"}, "b": ["t", "u"]}})"},
      {"default namespace", R"(<a xmlns="urn:d"><b>t</b></a>)",
       R"({"a": {"$": {"xmlns": "urn:d"}, "b": "t"}})"},
      {"same local attribute twice", R"(<a xmlns:p="urn:p" xmlns:q="urn:q" p:v="1" q:v="2"/>)",
       R"({"a": {"$": {"p": "urn:p", "q": "urn:q", "v": ["1", "2"]}}})"},
      {"cdata", "<a><![CDATA[<b>&</b>]]></a>", R"({"a": "\u003cb\u003e\u0026\u003c/b\u003e"})"},
      {"cdata is its own piece", "<a>x<![CDATA[y]]>  </a>", R"({"a": ""})"},
      {"only the last text piece", "<a>before<b>x</b> </a>", R"({"a": {"b": "x"}})"},
      {"text after a child", "<a>before<b>x</b>after</a>", R"({"a": {"-": "after", "b": "x"}})"},
      {"a comment ends a piece", "<a>x<!--c-->y</a>", R"({"a": "y"})"},
      {"a comment alone keeps the text", "<a>x<!--c--></a>", R"({"a": "x"})"},
      {"processing instruction", "<?xml version=\"1.0\"?><?pi data?><a>1<?pi x?></a>", R"({"a": "1"})"},
      {"character references", "<a>&#65;&#x42;&quot;</a>", R"({"a": "AB\""})"},
      {"attribute order kept per label", R"(<r><i k="2"/><i k="1"/></r>)",
       R"({"r": {"i": [{"$": {"k": "2"}}, {"$": {"k": "1"}}]}})"},
      {"latin-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>caf\xE9</a>",
       "{\"a\": \"caf\xC3\xA9\"}"},
      {"windows-1252", "<?xml version=\"1.0\" encoding=\"Windows-1252\"?><a>\x80\x93x\xE9</a>",
       "{\"a\": \"\xE2\x82\xAC\xE2\x80\x9Cx\xC3\xA9\"}"},
      {"latin-9", "<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?><a>\xA4</a>", "{\"a\": \"\xE2\x82\xAC\"}"},
      {"utf-16 with byte order mark", std::string_view("\xFF\xFE<\0a\0>\0\xE9\0<\0/\0a\0>\0", 18),
       "{\"a\": \"\xC3\xA9\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    auto r = Read(c.xml);
    // The encoder ends its output with a line end, which the table leaves out.
    EXPECT_EQ(r.json, std::string(c.want) + "\n");
    EXPECT_EQ(r.stop, "");
    EXPECT_FALSE(r.failed);
    auto once = Convert(c.xml);
    ASSERT_TRUE(once);
    EXPECT_EQ(*once, r.json);
  }
}

// Malformed input still counts as success, and only the stop reason tells it apart from a complete
// reading. The place of the fault decides what survives: after the closed root in the junk row, a
// is kept, while in the unclosed root row b and c are lost, since they hang on an element that
// never reached the tree.
TEST(ConvertTest, StopsSilentlyAtTheFirstErrorKeepingWhatWasRead) {
  // Columns count from 0 and lines from 1: the junk row's root takes up columns 0 to 7, so the
  // fault is at column 8.
  struct Case {
    std::string_view name, xml, want, stop;
  } cases[] = {
      {"empty input", "", R"("")", "no element found at line 1, column 0"},
      {"blank input", " \n\t ", R"("")", "no element found at line 2, column 2"},
      {"junk after the root", "<a>1</a><b>2</b>", R"({"a": "1"})",
       "junk after document element at line 1, column 8"},
      {"unclosed root loses everything", "<a><b>t</b><c>u</c>", R"("")",
       "no element found at line 1, column 19"},
      {"mismatched tag", "<a><b>t</c></a>", R"("")", "mismatched tag at line 1, column 9"},
      {"bad token", "<a>x & y</a>", R"("")", "not well-formed (invalid token) at line 1, column 6"},
      {"undefined entity", "<a>&nope;</a>", R"("")", "undefined entity at line 1, column 3"},
      {"bad start of a tag", "<1a/>", R"("")", "not well-formed (invalid token) at line 1, column 1"},
      {"space after the less-than sign", "< a/>", R"("")",
       "not well-formed (invalid token) at line 1, column 1"},
      {"unclosed first tag", "<?xml version=\"1.0\"?> <a", R"("")", "unclosed token at line 1, column 22"},
      {"byte undefined in windows-1252", "<?xml version=\"1.0\" encoding=\"cp1252\"?><a>\x81</a>", R"("")",
       "not well-formed (invalid token) at line 1, column 42"},
      {"unknown character set", "<?xml version=\"1.0\" encoding=\"x-unheard-of\"?><a/>", R"("")",
       "unknown encoding at line 1, column 30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    auto r = Read(c.xml);
    EXPECT_EQ(r.json, std::string(c.want) + "\n");
    EXPECT_EQ(r.stop, c.stop);
    EXPECT_FALSE(r.failed);
    // Convert drops the stop reason, so its caller gets a plain success for these inputs.
    EXPECT_TRUE(Convert(c.xml));
  }
}

// Where the tokenizer cannot read on but a lenient one would, the conversion fails rather than give a
// value that silently lacks the document.
TEST(ConvertTest, FailsOnTextBeforeTheRootElement) {
  // The rows put text after each kind of prolog content, since the decoder looks for it from the
  // end of the prolog read so far. The UTF-16 rows need explicit lengths because of their NUL
  // bytes.
  struct Case {
    std::string_view name, xml;
  } cases[] = {
      {"words", "hello <a>1</a>"},
      {"after the declaration", "<?xml version=\"1.0\"?>\n hi<a/>"},
      {"after a comment", "<!-- c --> x <a/>"},
      {"after a doctype", "<!DOCTYPE a>x<a/>"},
      {"a reference", "&amp;<a/>"},
      {"a byte order mark first", "\xEF\xBB\xBFz<a/>"},
      {"utf-16", std::string_view("\xFF\xFEh\0i\0<\0a\0/\0>\0", 14)},
      {"utf-16 big-endian", std::string_view("\xFE\xFF\0h\0<\0a\0/\0>", 12)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    auto r = Read(c.xml);
    EXPECT_TRUE(r.failed);
    // The position is where the tokenizer stopped.
    EXPECT_TRUE(r.stop.starts_with("text before the root element at line ")) << r.stop;
    // Convert returns the decoder's error before encoding anything, so the text must match the
    // stop reason.
    auto once = Convert(c.xml);
    ASSERT_FALSE(once);
    EXPECT_EQ(once.error().text, r.stop);
  }
  EXPECT_EQ(Read("hello <a>1</a>").stop, "text before the root element at line 1, column 0");
}

// Both limits leave an empty tree but differ in outcome: an entity declaration ends the reading
// with success, while deep nesting makes Decode and Convert fail.
TEST(ConvertTest, RefusesEntityDeclarationsAndDeepNesting) {
  std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY l0 \"ha\">";
  // Each level refers ten times to the one below, so expanding l30 would give 10^30 copies of
  // "ha". The reading must end at the first declaration, before any reference is expanded.
  for (int i = 1; i <= 30; ++i) {
    std::string e = "&l" + std::to_string(i - 1) + ";";
    laughs += "<!ENTITY l" + std::to_string(i) + " \"" + e + e + e + e + e + e + e + e + e + e + "\">";
  }
  laughs += "]><l>&l30;</l>";
  std::string deep;
  // The decoder accepts 1000 open elements and stops at the 1001st start tag. Each tag is 3
  // characters long, so the expected column is 1001 * 3 = 3003, just past that tag.
  for (std::size_t i = 0; i < 100000; ++i) deep += "<d>";
  struct Case {
    std::string_view name;
    std::string xml;
    std::string_view stop_begins;
    bool fails;
  } cases[] = {
      {"entity expansion", laughs, "entity declarations are refused at line 1", false},
      {"external entity", "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>",
       "entity declarations are refused at line 1", false},
      {"parameter entity", "<!DOCTYPE a [<!ENTITY % p \"x\">]><a/>",
       "entity declarations are refused at line 1", false},
      {"deep nesting", deep, "nesting too deep at line 1, column 3003", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    auto r = Read(c.xml);
    EXPECT_EQ(r.json, "\"\"\n");
    EXPECT_TRUE(r.stop.starts_with(c.stop_begins)) << r.stop;
    EXPECT_EQ(r.failed, c.fails);
    EXPECT_EQ(!Convert(c.xml), c.fails);
  }
  // A doctype without entity declarations is read as usual.
  EXPECT_EQ(Read("<!DOCTYPE a [<!ELEMENT a (#PCDATA)>]><a>x</a>").json, "{\"a\": \"x\"}\n");
}

// Changes a node after decoding: its text is replaced, and even a single child is written as an
// array.
class Upper : public NodePlugin {
 public:
  void AddTo(Node& n) override {
    n.ChildrenAlwaysAsArray = true;
    n.Data = "set";
  }
};

// Receives text that is already quoted and escaped, so 1 arrives with its quotes and leaves as
// <"1">. The brackets show that the encoder writes the result as it is, without quoting it again.
class Quoted : public EncoderTypeConverter {
 public:
  std::string Convert(std::string_view s) override { return "<" + std::string(s) + ">"; }
};

class SetupPlugin : public Plugin {
 public:
  void AddToDecoder(Decoder& d) override {
    // The decoder copies the names into its own set, so this local array may go away on return.
    std::array<std::string, 1> skip{"secret"};
    d.ExcludeAttributes(skip);
    // The path a.missing matches no node, so its formatter must be passed over without effect.
    d.AddFormatters({{"a.b", std::make_shared<Upper>()}, {"a.missing", std::make_shared<Upper>()}});
  }
  void AddToEncoder(Encoder& e) override {
    e.SetTypeConverter(std::make_shared<Quoted>());
    e.SetContentPrefix("#");
  }
};

TEST(ConvertTest, PluginsChangeDecoderAndEncoder) {
  SetupPlugin setup;
  // The null entry must be skipped by both the decoder and the encoder.
  std::array<Plugin*, 2> plugins{&setup, nullptr};
  auto r = Convert(R"(<a secret="s" k="v"><b><c>1</c></b></a>)", plugins);
  ASSERT_TRUE(r);
  // One result shows every hook: secret is gone, k and c went through the converter, b has the set
  // text under "#" and its only child in an array. The text "set" has no brackets because text
  // beside children does not pass through the converter.
  EXPECT_EQ(*r, R"({"a": {"$": {"k": <"v">}, "b": {"#": "set", "c": [<"1">]}}})"
                "\n");

  std::string out;
  Encoder e(out);
  // A null root succeeds and writes nothing, not even the line end.
  EXPECT_TRUE(e.Encode(nullptr));
  EXPECT_EQ(out, "");
  // A stored error makes Encode fail before it writes, so out stays empty.
  e.SetError("broken writer");
  Node n;
  auto failed = e.Encode(&n);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "broken writer");
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace kv::lib::xml2json
