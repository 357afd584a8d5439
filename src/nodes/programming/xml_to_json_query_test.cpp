// XPath queries in the XML to JSON node: the selection, the JSON of what matched, and the faults of XML
// that does not parse and of queries that do not compile.
#include "nodes/programming/xml_to_json_query.h"

#include <gtest/gtest.h>

#include "nodes/programming/xml_to_json.h"
#include "runtime/testing/run_node.h"

namespace kv::nodes::programming {
namespace {

using nlohmann::json;
using runtime::Var;

// Checks the selection on two levels: SelectXml alone, by the exact markup it returns, and the
// whole node, by the JSON that lands in "out". The node tests build a message, pass it to
// OnMessage and look at a value, a failure or a fault. Where ContinueOnError matters, a second
// node with the setting on gets the same input. Most cases share this document, which has repeated
// elements, attributes and nested text.
constexpr std::string_view kDoc = R"(<a x="1"><b>t</b><b>u</b><c k="v"><d>deep</d></c></a>)";

// The scope "Custom" makes the reference's name the query text itself, while the XML comes from
// the message member "xml".
XmlToJsonNode MakeQuery(std::string query, bool lenient = false) {
  XmlToJsonConfig c;
  c.Common.Guid = "x2j";
  c.Common.ContinueOnError = lenient;
  c.InXml = Var{"xml", "Message"};
  c.OutJson = Var{"out", "Message"};
  c.OptQuery = Var{std::move(query), "Custom"};
  return XmlToJsonNode(std::move(c));
}

// Going through dump escapes the quotes in the XML, so the message stays valid JSON.
std::string QueryMessage(std::string_view xml) { return json{{"id", "m"}, {"xml", xml}}.dump(); }

TEST(SelectXmlTest, WrapsTheMarkupOfEachSelectedNode) {
  // An empty want means that nothing matches, and the check on matched below relies on that.
  // Neighbouring text nodes are written without a separator, so "t" and "u" become "tu".
  struct Case {
    std::string_view xml, query, want;
  } cases[] = {
      {kDoc, "//b", "<query><b>t</b><b>u</b></query>"},
      {kDoc, "/a/c", R"(<query><c k="v"><d>deep</d></c></query>)"},
      {kDoc, "//@k | //@x", "<query><k>v</k><x>1</x></query>"},  // the order the query engine gives
      {kDoc, "//b/text()", "<query>tu</query>"},
      {"<a>1 &amp; 2</a>", "/a", "<query><a>1 &amp; 2</a></query>"},
      {kDoc, "//zzz", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.query));
    auto r = SelectXml(c.xml, c.query);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->matched, !c.want.empty());
    EXPECT_EQ(r->xml, c.want);
  }
}

TEST(XmlToJsonQueryTest, ConvertsWhatTheQuerySelects) {
  // Two b elements become an array, while /a/b[2] selects one and gives a plain text. The wrapper
  // "query" must not show up in any result.
  struct Case {
    std::string_view xml, query, want;
  } cases[] = {
      {kDoc, "//b", R"({"b":["t","u"]})"},
      {kDoc, "/a/b[2]", R"({"b":"u"})"},
      {kDoc, "//c", R"({"c":{"$":{"k":"v"},"d":"deep"}})"},
      {kDoc, "//d | //b", R"({"b":["t","u"],"d":"deep"})"},
      {kDoc, "//@x", R"({"x":"1"})"},
      {kDoc, "//d/text()", R"("deep")"},
      {kDoc, "//zzz", "{}"},
      {R"(<s:a xmlns:s="urn:s"><s:b>t</s:b></s:a>)", "//s:b", R"({"b":"t"})"},
      {"<a><![CDATA[x<y]]></a>", "/a", R"({"a":"x<y"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.query));
    XmlToJsonNode node = MakeQuery(std::string(c.query));
    auto out = node.OnMessage({}, QueryMessage(c.xml));
    ASSERT_TRUE(out) << out.error().Code << ": " << out.error().Message;
    // Both sides are parsed, so the order of members does not matter: "//d | //b" may give b
    // before d.
    EXPECT_EQ(json::parse(std::get<std::string>(out->value))["out"], json::parse(c.want));
  }
}

TEST(XmlToJsonQueryTest, XmlThatDoesNotParseIsAnInternalFaultUnlessDropped) {
  // Offsets count from 0 into the XML text: in "<a><b>t</c></a>" the name in the wrong closing tag
  // is at 9, and in "<a x=1/>" the unquoted value is at 5.
  struct Case {
    std::string_view xml, what;
  } cases[] = {
      {"<a><b>t</c></a>", "XML parse error: Start-end tags mismatch at offset 9"},
      {"<a x=1/>", "XML parse error: Error parsing element attribute at offset 5"},
      {"", "XML parse error: No document element found at offset 0"},
      {"<a>", "XML parse error: Start-end tags mismatch at offset 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.xml));
    XmlToJsonNode node = MakeQuery("//b");
    EXPECT_EQ(runtime::testing::FaultText(node.OnMessage({}, QueryMessage(c.xml))), c.what);
    XmlToJsonNode lenient = MakeQuery("//b", true);
    auto passed = lenient.OnMessage({}, QueryMessage(c.xml));
    // With ContinueOnError the same fault becomes a success with an empty reply.
    ASSERT_TRUE(passed);
    EXPECT_TRUE(passed->is_none());
  }
}

TEST(XmlToJsonQueryTest, ABadQueryIsAnInternalFaultEvenWhenDropping) {
  // These offsets point into the query, not into the XML: "//[" breaks at the bracket, offset 2,
  // and "nosuch(1)" is refused at 9, just after its last character.
  struct Case {
    std::string_view query, what;
  } cases[] = {
      {"//[", "XPath error: Unrecognized node test at offset 2"},
      {"count(//b)", "XPath error: Expression does not evaluate to node set at offset 0"},
      {"nosuch(1)", "XPath error: Unrecognized function or wrong parameter count at offset 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.query));
    // The XML is good in every case, so the fault comes from the query alone, and both settings
    // must give the same text.
    for (bool lenient : {false, true}) {
      XmlToJsonNode node = MakeQuery(std::string(c.query), lenient);
      EXPECT_EQ(runtime::testing::FaultText(node.OnMessage({}, QueryMessage(kDoc))), c.what);
    }
  }
}

TEST(XmlToJsonQueryTest, ASelectionThatDoesNotReadBackFailsToEncode) {
  // The XPath parser takes a repeated attribute; the converter refuses the markup written from it.
  XmlToJsonNode node = MakeQuery("//b");
  auto out = node.OnMessage({}, QueryMessage(R"(<a><b x="1" x="2"/></a>)"));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Code, "Core.Programming.XmlToJson.ErrOutputMarshal");
  EXPECT_EQ(out.error().Message, "unexpected end of JSON input");
  // Unlike a bad query this is an ordinary failure, so ContinueOnError drops it.
  XmlToJsonNode lenient = MakeQuery("//b", true);
  auto passed = lenient.OnMessage({}, QueryMessage(R"(<a><b x="1" x="2"/></a>)"));
  ASSERT_TRUE(passed);
  EXPECT_TRUE(passed->is_none());
}

TEST(XmlToJsonQueryTest, EntityDeclarationsAreNeverExpanded) {
  // l0 has 10 characters and every further entity repeats the one before it ten times, so l1 would
  // expand to 100 characters and l40 to 10^41. The test could not finish if the references were
  // followed.
  std::string bomb = "<!DOCTYPE l [<!ENTITY l0 \"hahahahaha\">";
  for (int i = 1; i <= 40; ++i) {
    std::string e = "&l" + std::to_string(i - 1) + ";";
    bomb += "<!ENTITY l" + std::to_string(i) + " \"" + e + e + e + e + e + e + e + e + e + e + "\">";
  }
  bomb += "]><l>&l40;</l>";
  XmlToJsonNode node = MakeQuery("/l");
  auto out = node.OnMessage({}, QueryMessage(bomb));
  ASSERT_TRUE(out) << out.error().Message;
  // The reference stays behind as plain text: the selection writes its ampersand escaped, and the
  // converter turns that back into "&l40;".
  EXPECT_EQ(json::parse(std::get<std::string>(out->value))["out"], json::parse(R"({"l":"&l40;"})"));
}

}  // namespace
}  // namespace kv::nodes::programming
