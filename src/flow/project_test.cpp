// The flow file parser: what becomes a node, its configuration and wires, the variables, and the refusals.
#include "flow/project.h"

#include <gtest/gtest.h>

#include "flow/document.h"

namespace kv::flow {
namespace {

// One node with the routed keys and some free ones, and a second with the bare minimum, show which
// member ends in a field and which in Config.
TEST(ParseTest, NodesKeepFileOrderAndSplitTheirKeys) {
  FlowProject p;
  ASSERT_TRUE(p.Parse(R"({"other": 1, "nodes": [
      {"id": "a", "type": "flow-log", "model": {"name": "Log it", "version": "1.0.2"}, "name": "cfg name",
       "wires": [[], ["b", "c"]], "Delay": 2, "Deep": {"n": 7, "l": [1, "x"]}, "Nul": null},
      {"type": "excel-open", "version": "0.0"}],
    "variables": []})")
                  .has_value());
  // The size is asserted, not merely expected, because the lines below index both nodes.
  ASSERT_EQ(p.Nodes.size(), 2u);
  const Node& a = p.Nodes[0];
  EXPECT_EQ(a.Id, "a");
  EXPECT_EQ(a.Type, "flow-log");
  EXPECT_EQ(a.Name, "Log it");
  EXPECT_EQ(a.Version, "1.0.2");
  // The empty first list must survive: it is port 0, and dropping it would move b and c there from
  // port 1.
  EXPECT_EQ(a.Wires, (runtime::Wires{{}, {"b", "c"}}));
  // Config: every other key plus "guid"; numbers as floats at any depth.
  EXPECT_EQ(a.Config,
            nlohmann::json::parse(
                R"({"guid": "a", "name": "cfg name", "Delay": 2.0, "Deep": {"n": 7.0, "l": [1.0, "x"]},
                              "Nul": null})"));
  // The library's comparison treats 2 and 2.0 as equal, so the check above would also pass with
  // integers. Only the kind test proves the conversion, here at the top level and then inside a
  // nested array.
  EXPECT_TRUE(a.Config["Delay"].is_number_float());
  EXPECT_TRUE(a.Config["Deep"]["l"][0].is_number_float());
  // The routed keys must not be in Config too. "name" is missing from this list on purpose, since
  // the top-level one stays there.
  for (const char* k : {"id", "type", "model", "version", "wires"}) EXPECT_FALSE(a.Config.contains(k)) << k;

  const Node& b = p.Nodes[1];
  // Without an "id" the field stays empty and no "guid" is made up; the plain "version" leaves
  // Name empty.
  EXPECT_EQ(b.Id, "");
  EXPECT_EQ(b.Version, "0.0");
  EXPECT_EQ(b.Name, "");
  EXPECT_FALSE(b.Config.contains("guid"));
  EXPECT_TRUE(b.Wires.empty());
}

// The presence of a non-null "nodes" decides whether "variables" is read: the same variable list
// counts 0 without nodes and 1 beside an empty node array.
TEST(ParseTest, NodesMissingOrNullYieldAnEmptyProjectEvenWithVariables) {
  struct Case {
    const char* text;
    std::size_t vars;
  } cases[] = {
      {R"({"variables": [{"name": "v", "type": "String", "scope": "Global", "scopeId": ""}]})", 0},
      {R"({"nodes": null, "variables": [{"name": "v", "type": "String", "scope": "Global", "scopeId": ""}]})",
       0},
      // Not read at all when nodes are missing, so even a broken list passes.
      {R"({"variables": 5})", 0},
      {R"({"nodes": [], "variables": [{"name": "v", "type": "String", "scope": "Global", "scopeId": ""}]})",
       1},
      {R"({"nodes": [], "variables": null})", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Parse appends, so each case needs a project of its own for the count to hold.
    FlowProject p;
    ASSERT_TRUE(p.Parse(c.text).has_value());
    EXPECT_TRUE(p.Nodes.empty());
    EXPECT_EQ(p.Variables.size(), c.vars);
  }
}

TEST(ParseTest, VariablesKeepTheirFieldsAndNullWithoutValue) {
  FlowProject p;
  ASSERT_TRUE(p.Parse(R"({"nodes": [], "variables": [
      {"name": "g", "type": "Integer", "scope": "Global", "scopeId": "", "value": 3},
      {"name": "f", "type": "Array", "scope": "Flow", "scopeId": "s1", "value": [1, {"a": 2}]},
      {"name": "o", "type": "String", "scope": "Other", "scopeId": "x"}]})")
                  .has_value());
  ASSERT_EQ(p.Variables.size(), 3u);
  EXPECT_EQ(p.Variables[0].Name, "g");
  EXPECT_EQ(p.Variables[0].Type, "Integer");
  EXPECT_EQ(p.Variables[0].Scope, "Global");
  // The declared type plays no part in loading: the 3 of an "Integer" variable becomes 3.0 like
  // any other number.
  EXPECT_TRUE(p.Variables[0].Value.is_number_float());
  EXPECT_EQ(p.Variables[1].ScopeID, "s1");
  EXPECT_TRUE(p.Variables[1].Value[1]["a"].is_number_float());
  // The parser accepts any scope text; it is RunFlow that passes over those other than "Global"
  // and "Flow".
  EXPECT_EQ(p.Variables[2].Scope, "Other");
  EXPECT_TRUE(p.Variables[2].Value.is_null());
}

// An empty version inside "model" is accepted, because only a missing or non-text one is refused.
// A node with no members is valid too and leaves both fields empty.
TEST(ParseTest, VersionComesFromEitherForm) {
  struct Case {
    const char* node;
    const char* version;
    const char* name;
  } cases[] = {
      {R"({"version": "1.2"})", "1.2", ""},
      {R"({"model": {"name": "M", "version": "0.0.0"}})", "0.0.0", "M"},
      {R"({"model": {"name": "M", "version": ""}})", "", "M"},
      {R"({})", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.node);
    FlowProject p;
    // The first piece is made a std::string because two C strings cannot be joined with +.
    ASSERT_TRUE(p.Parse(std::string(R"({"nodes": [)") + c.node + "]}").has_value());
    ASSERT_EQ(p.Nodes.size(), 1u);
    EXPECT_EQ(p.Nodes[0].Version, c.version);
    EXPECT_EQ(p.Nodes[0].Name, c.name);
  }
}

// Both orders matter. In the first node "guid" comes before the id and would be overwritten
// anyway; in the second it comes after, and without the check in ParseNode it would replace
// "real2".
TEST(ParseTest, TheNodesOwnGuidNeverOverridesItsId) {
  FlowProject p;
  ASSERT_TRUE(p.Parse(R"({"nodes": [{"guid": "spoof", "id": "real"}, {"id": "real2", "guid": "spoof"}]})")
                  .has_value());
  EXPECT_EQ(p.Nodes[0].Config["guid"], "real");
  EXPECT_EQ(p.Nodes[1].Config["guid"], "real2");
}

// Several cases put a good node before the bad part, for example {"id": "ok"} with "variables":
// [1]. They fail after nodes were already parsed, and so prove that nothing reaches the project
// until all of it has passed.
TEST(ParseTest, RefusesWrongKindsAndLeavesTheProjectEmpty) {
  const char* cases[] = {
      "not json",
      "",
      "[1]",
      R"({"nodes": {}})",
      R"({"nodes": "x"})",
      R"({"nodes": [1]})",
      R"({"nodes": [null]})",
      R"({"nodes": [{"id": 5}]})",
      R"({"nodes": [{"type": null}]})",
      R"({"nodes": [{"version": 1.0}]})",
      R"({"nodes": [{"model": "m"}]})",
      R"({"nodes": [{"model": {"name": "m"}}]})",
      R"({"nodes": [{"model": {"version": "1"}}]})",
      R"({"nodes": [{"model": {"name": 1, "version": "1"}}]})",
      R"({"nodes": [{"wires": ["a"]}]})",
      R"({"nodes": [{"wires": [[1]]}]})",
      R"({"nodes": [{"wires": {}}]})",
      R"({"nodes": [{"id": "ok"}], "variables": {}})",
      R"({"nodes": [{"id": "ok"}], "variables": [1]})",
      R"({"nodes": [], "variables": [{"type": "String", "scope": "Global", "scopeId": ""}]})",
      R"({"nodes": [], "variables": [{"name": "n", "type": 1, "scope": "Global", "scopeId": ""}]})",
      R"({"nodes": [], "variables": [{"name": "n", "type": "String", "scope": "Global"}]})",
      R"({"nodes": [], "variables": [{"name": "n", "type": "String", "scope": null, "scopeId": ""}]})",
      R"({"nodes": [{"id": "a"}]} trailing)",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    FlowProject p;
    auto r = p.Parse(text);
    ASSERT_FALSE(r.has_value());
    // The wording is left open here; the test only wants some text to show.
    EXPECT_FALSE(r.error().text.empty());
    EXPECT_TRUE(p.Nodes.empty());
    EXPECT_TRUE(p.Variables.empty());
  }
}

// Indexes count from 0, so the faulty second node is "node 1". Its "wires" value is refused for
// the number 2 beside the text "x".
TEST(ParseTest, ErrorsNameTheElementAndKey) {
  FlowProject p;
  auto r = p.Parse(R"({"nodes": [{"id": "a"}, {"id": "b", "wires": [["x", 2]]}]})");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().text.find("node 1"), std::string::npos) << r.error().text;
  EXPECT_NE(r.error().text.find("\"wires\""), std::string::npos) << r.error().text;
}

// The brackets are balanced, so the text is well-formed JSON and depth is the one reason to refuse
// it.
TEST(ParseTest, RefusesNestingBeyondTheBound) {
  std::string deep = R"({"nodes": [{"x": )" + std::string(2000, '[') + std::string(2000, ']') + "}]}";
  FlowProject p;
  EXPECT_FALSE(p.Parse(deep).has_value());
}

// Both sides of the limit are tried: 509 arrays inside the three outer levels make 512 and pass,
// 510 make 513 and are refused.
TEST(ParseTest, TheBoundIsFiveHundredTwelveLevels) {
  // The flow object, "nodes" and the node object are three of them.
  auto nested = [](int n) {
    // n opening and n closing brackets give n arrays, one inside the other, the innermost empty.
    return R"({"nodes": [{"id": "a", "x": )" + std::string(n, '[') + std::string(n, ']') + "}]}";
  };
  FlowProject p;
  ASSERT_TRUE(p.Parse(nested(kMaxDocumentDepth - 3)).has_value());
  ASSERT_EQ(p.Nodes.size(), 1u);
  auto r = p.Parse(nested(kMaxDocumentDepth - 2));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "json: exceeded max depth");
}

// Parse adds to the end, so the first call's node keeps index 0 and the second call's becomes
// index 1.
TEST(ParseTest, AppendsToWhatTheProjectHolds) {
  FlowProject p;
  ASSERT_TRUE(p.Parse(R"({"nodes": [{"id": "a"}]})").has_value());
  ASSERT_TRUE(p.Parse(R"({"nodes": [{"id": "b"}]})").has_value());
  ASSERT_EQ(p.Nodes.size(), 2u);
  EXPECT_EQ(p.Nodes[1].Id, "b");
}

}  // namespace
}  // namespace kv::flow
