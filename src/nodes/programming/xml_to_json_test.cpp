// The XML to JSON node: documents to JSON values in the message or a variable, its failures, and
// malformed or malicious XML without a query.
#include "nodes/programming/xml_to_json.h"

#include <gtest/gtest.h>

#include "runtime/testing/run_node.h"
#include "runtime/variables.h"

namespace kv::nodes::programming {
namespace {

using nlohmann::json;
using runtime::Var;

// Runs the node without a query on whole documents, passing messages straight to OnMessage. Config
// gives a working set-up that reads "xml" and writes "out", and a test changes only the part it is
// about. Out covers the successful path, including that the input member is left alone; tests of
// failures call OnMessage themselves. Tests that use variables reset them before and after,
// because variables outlive the node.
XmlToJsonConfig Config(std::optional<Var> query = std::nullopt, bool lenient = false) {
  XmlToJsonConfig c;
  c.Common.Guid = "x2j";
  c.Common.Name = "xml to json";
  c.Common.ContinueOnError = lenient;
  c.InXml = Var{"xml", "Message"};
  c.OutJson = Var{"out", "Message"};
  c.OptQuery = std::move(query);
  return c;
}

std::string Message(std::string_view xml) { return json{{"id", "m"}, {"xml", xml}}.dump(); }

// The converted value the node put into "out".
json Out(XmlToJsonNode& node, std::string_view xml) {
  // out.error() is evaluated only if the expectation fails, so reading it here is valid.
  auto out = node.OnMessage({}, Message(xml));
  EXPECT_TRUE(out) << out.error().Code << ": " << out.error().Message;
  // EXPECT_TRUE does not end the function, so without this return the next line would use a value
  // that is not there.
  if (!out) return json();
  json msg = json::parse(std::get<std::string>(out->value));
  EXPECT_EQ(msg["xml"], xml) << "the rest of the message stays";
  return msg["out"];
}

TEST(XmlToJsonNodeTest, ConvertsDocumentsIntoTheMessage) {
  // Input cut short keeps only what was complete: in "<a>1</a><b>" the first element is closed and
  // stays, while "<a><b>1</b>" never closes its root and gives {}. Text together with an attribute
  // moves under "-", with the attributes under "$".
  struct Case {
    std::string_view name, xml, want;
  } cases[] = {
      {"attributes and repeated elements", R"(<a x="1"><b>t</b><b>u</b></a>)",
       R"({"a":{"$":{"x":"1"},"b":["t","u"]}})"},
      {"text", "<a>text</a>", R"({"a":"text"})"},
      {"text and attribute", R"(<a x="1">text</a>)", R"({"a":{"-":"text","$":{"x":"1"}}})"},
      {"numbers are texts", "<a>42</a>", R"({"a":"42"})"},
      {"empty", "", "{}"},
      {"blank", "  \n ", "{}"},
      {"without markup", " just text ", R"("just text")"},
      {"namespaces", R"(<s:e xmlns:s="urn:s"><s:f>1</s:f></s:e>)", R"({"e":{"$":{"s":"urn:s"},"f":"1"}})"},
      {"cdata", "<a><![CDATA[1 < 2 & 3]]></a>", R"({"a":"1 < 2 & 3"})"},
      {"escapes", "<a>x\t&lt;\ny</a>", "{\"a\":\"x\\t<\\ny\"}"},
      {"malformed keeps what was read", "<a>1</a><b>", R"({"a":"1"})"},
      {"unclosed root", "<a><b>1</b>", "{}"},
  };
  // One node serves the whole table, so anything it kept from an earlier message would show in a
  // later case.
  XmlToJsonNode node(Config(Var{"", "Custom"}));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(Out(node, c.xml), json::parse(c.want));
  }
  XmlToJsonNode without_query(Config());
  EXPECT_EQ(Out(without_query, "<a>1</a>"), json::parse(R"({"a":"1"})")) << "no query reference: no query";
}

TEST(XmlToJsonNodeTest, WritesTheMessageWithGoStyleEscapes) {
  XmlToJsonNode node(Config());
  auto out = node.OnMessage({}, Message("<a>x\t&lt;\ny</a>"));
  ASSERT_TRUE(out);
  EXPECT_EQ(std::get<std::string>(out->value),
            R"({"id":"m","out":{"a":"x\t\u003c\ny"},"xml":"\u003ca\u003ex\t\u0026lt;\ny\u003c/a\u003e"})");
}

TEST(XmlToJsonNodeTest, RefusesEntityExpansionWithoutBlowingUp) {
  std::string bomb = "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY l0 \"hahahahaha\">";
  // Each entity holds ten references to the one before it, so l40 would stand for 10^41 characters
  // if it were expanded.
  for (int i = 1; i <= 40; ++i) {
    std::string e = "&l" + std::to_string(i - 1) + ";";
    bomb += "<!ENTITY l" + std::to_string(i) + " \"" + e + e + e + e + e + e + e + e + e + e + "\">";
  }
  bomb += "]><l>&l40;</l>";
  XmlToJsonNode node(Config());
  // The result is an empty object and not a fault, unlike a query on a similar document, which
  // keeps the reference as text.
  EXPECT_EQ(Out(node, bomb), json::object());
  XmlToJsonNode external(Config());
  // An entity that names a local file must not bring in its content; if it were read, it would
  // appear under "a".
  EXPECT_EQ(Out(external, "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>"),
            json::object());
}

TEST(XmlToJsonNodeTest, ReadsDeepDocumentsUpToTheNestingLimit) {
  // Builds depth opening tags, the text "x" and as many closing tags; nested(2) is
  // "<d><d>x</d></d>".
  auto nested = [](int depth) {
    std::string xml;
    for (int i = 0; i < depth; ++i) xml += "<d>";
    xml += "x";
    for (int i = 0; i < depth; ++i) xml += "</d>";
    return xml;
  };
  XmlToJsonNode node(Config());
  json deep = Out(node, nested(1000));
  int depth = 0;
  // Steps down through one "d" member per level and ends at the text "x", which is no object, so
  // the count equals the nesting depth.
  for (const json* v = &deep; v->is_object(); v = &(*v)["d"]) ++depth;
  EXPECT_EQ(depth, 1000);
  // The converter gives up at the 1001st opening tag, whose last character is the 3003rd of the
  // text (1001 * 3).
  EXPECT_EQ(runtime::testing::FaultText(node.OnMessage({}, Message(nested(1001)))),
            "XML parse error: nesting too deep at line 1, column 3003")
      << "deeper documents do not parse";
  XmlToJsonNode lenient(Config(std::nullopt, true));
  // Two hundred times the limit: such a document must be refused in the same orderly way as one
  // that is a single level too deep, without exhausting the stack.
  auto passed = lenient.OnMessage({}, Message(nested(200000)));
  ASSERT_TRUE(passed);
  EXPECT_TRUE(passed->is_none());
}

TEST(XmlToJsonNodeTest, WritesToVariables) {
  runtime::ResetVariables();
  // The variable's type is String, which decides what the node may store in it below.
  runtime::AddGlobalVariable("text", "String", "");
  XmlToJsonConfig c = Config();
  c.OutJson = Var{"text", "Global"};
  XmlToJsonNode node(c);
  // Text without markup converts to a JSON text, the kind of value a String variable takes.
  auto out = node.OnMessage({}, Message("plain words"));
  ASSERT_TRUE(out);
  EXPECT_EQ(runtime::GetVariable("Global", "text")->GetValue(), "plain words");

  // The same node now produces an object, {"a":"1"}, which the variable refuses, so the failure
  // comes from storing and not from converting.
  auto refused = node.OnMessage({}, Message("<a>1</a>"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Code, "Core.ErrVariable");
  EXPECT_EQ(refused.error().Message, "Unsupported value type");
  runtime::ResetVariables();
}

TEST(XmlToJsonNodeTest, FailsWithTheReferenceAndMessageErrors) {
  // The cases follow the order in which the node can fail: the message itself, the XML reference,
  // the query reference, then the output.
  struct Case {
    std::string_view name;
    XmlToJsonConfig config;
    std::string msg;
    std::string_view code, message;
    bool dropped;  // with ContinueOnError
  } cases[] = {
      {"message is no object", Config(), "[1]", "Core.Programming.XmlToJson.ErrOnMessage",
       "Message parse error", false},
      {"xml member missing", Config(), R"({"id":"m"})", "Core.ErrMsgObject",
       "Message object (msg.xml) does not exist", true},
      {"query member missing", Config(Var{"q", "Message"}), Message("<a/>"), "Core.ErrMsgObject",
       "Message object (msg.q) does not exist", true},
      {"no output",
       [] {
         // The XML still has to be good here and in the next case, because the output is looked at
         // only after the conversion has succeeded.
         XmlToJsonConfig c = Config();
         c.OutJson.reset();
         return c;
       }(),
       Message("<a/>"), "Core.ErrMsgObject", "Empty message object", true},
      {"output variable missing",
       [] {
         XmlToJsonConfig c = Config();
         c.OutJson = Var{"nope", "Global"};
         return c;
       }(),
       Message("<a/>"), "Core.ErrVariable", "Variable (nope) does not exist", true},
  };
  // Not const, because the loop switches ContinueOnError on in the case's own configuration for
  // the second node.
  for (Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    XmlToJsonNode node(c.config);
    auto out = node.OnMessage({}, c.msg);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().Code, c.code);
    EXPECT_EQ(out.error().Message, c.message);
    c.config.Common.ContinueOnError = true;
    XmlToJsonNode lenient(c.config);
    auto passed = lenient.OnMessage({}, c.msg);
    // Only the message that is no object still fails with ContinueOnError; the failures of
    // references are dropped.
    EXPECT_EQ(static_cast<bool>(passed), c.dropped);
    if (passed) {
      EXPECT_TRUE(passed->is_none());
    }
  }
}

TEST(XmlToJsonFactoryTest, RefusesAConfigurationThatDoesNotDecode) {
  runtime::WorkerFactory<XmlToJsonNode> factory;
  // A text where a reference belongs, a reference whose scope is a number, and an array in place
  // of the object must all be refused with the same error.
  for (std::string_view config : {R"({"InXml":"xml"})", R"({"OptQuery":{"Scope":2}})", "[]"}) {
    SCOPED_TRACE(std::string(config));
    auto r = factory.OnCreate({}, config);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Code, "Core.Programming.XmlToJson.ErrOnCreate");
    EXPECT_EQ(r.error().Message, "Config parse error");
  }
}

}  // namespace
}  // namespace kv::nodes::programming
