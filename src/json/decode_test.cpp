/*
 * Pins down how Decode turns JSON text or a parsed value into C++ records, and how ToJson turns
 * records back. The records at the top register their fields through KV_JSON_RECORD, which
 * supplies the keys used for matching, in error paths and in output. Decode tests check the filled
 * members or the error text; ToJson tests pass the result through WriteOrdered and compare it, or
 * feed it back to Decode.
 */
#include "json/decode.h"

#include <gtest/gtest.h>

#include "json/writer.h"

namespace kv::json::test {

// Embedded in ScriptNode, so these fields sit directly in the node's own object, and errors name
// them ScriptNode.DelayBefore with no Common in the path.
struct CommonProperties {
  std::string Guid;
  std::string Name;
  float DelayBefore = 0;
  float DelayAfter = 0;
  bool ContinueOnError = false;
  std::string Scope;
};
KV_JSON_RECORD(CommonProperties, KV_FIELD(Guid), KV_FIELD(Name), KV_FIELD(DelayBefore), KV_FIELD(DelayAfter),
               KV_FIELD(ContinueOnError), KV_FIELD(Scope))

struct Var {
  std::string Name;
  std::string Scope;
};
KV_JSON_RECORD(Var, KV_FIELD(Name), KV_FIELD(Scope))

struct Credentials {
  std::string VaultId;
  std::string ItemId;
};
// The given name replaces the member name in error paths (ScriptNode.OptCredentials.vaultId), but
// matching still ignores case, so VAULTID fills VaultId.
KV_JSON_RECORD(Credentials, KV_NAMED(VaultId, "vaultId"), KV_NAMED(ItemId, "itemId"))

struct ScriptNode {
  CommonProperties Common;
  std::string Scope;
  std::string Func;
  int Outputs = 0;
  std::optional<Var> InPath;
  std::optional<Credentials> OptCredentials;
  std::vector<std::string> Tags;
  std::map<std::string, int> Counts;
  std::vector<std::vector<std::string>> Wires;
  nlohmann::json Extra;
  // Sized integers for the range checks: Big takes -9223372036854775808 but not
  // 9223372036854775808, Small takes 255 but neither 256 nor -1.
  std::int64_t Big = 0;
  std::uint8_t Small = 0;
  double Ratio = 0;
  std::optional<int> Limit;
};
KV_JSON_RECORD(ScriptNode, KV_EMBED(Common), KV_FIELD(Scope), KV_NAMED(Func, "func"),
               KV_NAMED(Outputs, "outputs"), KV_FIELD(InPath), KV_FIELD(OptCredentials), KV_FIELD(Tags),
               KV_FIELD(Counts), KV_FIELD(Wires), KV_FIELD(Extra), KV_FIELD(Big), KV_FIELD(Small),
               KV_FIELD(Ratio), KV_FIELD(Limit))

// Two fields that differ only in case: the exact spelling wins, otherwise the first declared.
struct Cased {
  std::string Name;
  std::string NAME;
};
KV_JSON_RECORD(Cased, KV_FIELD(Name), KV_FIELD(NAME))

struct Left {
  std::string X;
  std::string Y;
};
KV_JSON_RECORD(Left, KV_FIELD(X), KV_FIELD(Y))
struct Right {
  std::string X;
  std::string Z;
};
// Z is reached through the key Y, which puts it in contest with Left's Y.
KV_JSON_RECORD(Right, KV_FIELD(X), KV_NAMED(Z, "Y"))
// X is ambiguous between the two embedded records and fills neither; Y is named on one side only and wins
// there.
struct Both {
  Left L;
  Right R;
};
KV_JSON_RECORD(Both, KV_EMBED(L), KV_EMBED(R))

struct Flow {
  std::string Guid;
  std::optional<std::vector<std::vector<std::string>>> Wires;
};
KV_JSON_RECORD(Flow, KV_FIELD(Guid), KV_FIELD(Wires))

namespace {

TEST(Decode, FillsFieldsByNameInAnyCase) {
  ScriptNode n;
  auto r = Decode(R"({"guid":"g1","NAME":"n","DELAYBEFORE":1.5,"delayafter":2,"continueOnError":true,
    "scope":"s1","FUNC":"return 1","outputs":2,"inpath":{"name":"a.b","SCOPE":"Message"},
    "optcredentials":{"VAULTID":"v","itemId":"i"},"tags":["x","y"],"counts":{"a":1,"b":-2},
    "wires":[["n2","n3"],[]],"extra":{"k":[1,"2",null]},"big":-9223372036854775808,"small":255,
    "ratio":0.25,"limit":7,"unknown":{"ignored":true}})",
                  n);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(n.Common.Guid, "g1");
  EXPECT_EQ(n.Common.Name, "n");
  EXPECT_EQ(n.Common.DelayBefore, 1.5f);
  EXPECT_EQ(n.Common.DelayAfter, 2.0f);
  EXPECT_TRUE(n.Common.ContinueOnError);
  EXPECT_EQ(n.Scope, "s1");
  EXPECT_EQ(n.Common.Scope, "");  // shadowed by the node's own Scope
  EXPECT_EQ(n.Func, "return 1");
  EXPECT_EQ(n.Outputs, 2);
  // ASSERT rather than EXPECT: going on to dereference an empty optional would be undefined
  // behaviour.
  ASSERT_TRUE(n.InPath);
  EXPECT_EQ(n.InPath->Name, "a.b");
  EXPECT_EQ(n.InPath->Scope, "Message");
  ASSERT_TRUE(n.OptCredentials);
  EXPECT_EQ(n.OptCredentials->VaultId, "v");
  EXPECT_EQ(n.OptCredentials->ItemId, "i");
  EXPECT_EQ(n.Tags, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(n.Counts, (std::map<std::string, int>{{"a", 1}, {"b", -2}}));
  EXPECT_EQ(n.Wires, (std::vector<std::vector<std::string>>{{"n2", "n3"}, {}}));
  EXPECT_EQ(n.Extra, nlohmann::json::parse(R"({"k":[1,"2",null]})"));
  EXPECT_EQ(n.Big, INT64_MIN);
  EXPECT_EQ(n.Small, 255);
  EXPECT_EQ(n.Ratio, 0.25);
  EXPECT_EQ(n.Limit, 7);
}

// In the last case nAmE matches neither member exactly and goes to Name, the first declared, while
// NAME in the same object still reaches its exact match, giving m and u.
TEST(Decode, PrefersTheExactSpelling) {
  struct Case {
    const char* json;
    const char* name;
    const char* upper;
  } cases[] = {
      {R"({"NAME":"u"})", "", "u"},
      {R"({"Name":"n"})", "n", ""},
      {R"({"name":"l"})", "l", ""},
      {R"({"nAmE":"m","NAME":"u"})", "m", "u"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    Cased v;
    ASSERT_TRUE(Decode(c.json, v));
    EXPECT_EQ(v.Name, c.name);
    EXPECT_EQ(v.NAME, c.upper);
  }
}

TEST(Decode, LastRepeatedKeyWinsInDocumentOrder) {
  ScriptNode n;
  ASSERT_TRUE(Decode(R"({"outputs":1,"outputs":3})", n));
  EXPECT_EQ(n.Outputs, 3);
  // Neither tags nor TAGS is the declared spelling, so both fill Tags, and the later one replaces
  // the list instead of adding to it. TAGS sorts before tags, so visiting keys in sorted order
  // would leave "a" here; the swapped text below confirms that position decides.
  ASSERT_TRUE(Decode(R"({"tags":["a"],"TAGS":["b","c"]})", n));
  EXPECT_EQ(n.Tags, (std::vector<std::string>{"b", "c"}));
  ASSERT_TRUE(Decode(R"({"TAGS":["b"],"tags":["a"]})", n));
  EXPECT_EQ(n.Tags, (std::vector<std::string>{"a"}));
}

// Members are set beforehand so that a null that is skipped can be told from one that clears. The
// string and the integer keep their values, the vector, map and optionals become empty, and Extra
// becomes a JSON null. The key common matches no field, since an embedded record has no key of its
// own.
TEST(Decode, NullLeavesScalarsAndEmptiesContainers) {
  ScriptNode n;
  n.Common.Name = "kept";
  n.Outputs = 4;
  n.Tags = {"x"};
  n.Counts = {{"a", 1}};
  n.InPath = Var{"a", "b"};
  n.Extra = 5;
  n.Limit = 1;
  auto r = Decode(R"({"name":null,"outputs":null,"tags":null,"counts":null,"inPath":null,"extra":null,
                      "limit":null,"common":null})",
                  n);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(n.Common.Name, "kept");
  EXPECT_EQ(n.Outputs, 4);
  EXPECT_TRUE(n.Tags.empty());
  EXPECT_TRUE(n.Counts.empty());
  EXPECT_FALSE(n.InPath);
  EXPECT_TRUE(n.Extra.is_null());
  EXPECT_FALSE(n.Limit);
}

// The path in a message uses the declared key, not the input's spelling, and a bad element is
// reported under its container's field with the element's type and no index. Integer fields refuse
// a fraction or exponent even when the value is whole: 1e2 is reported as 100 and 1.0 as 1.
// 2147483648 is one past the int32 maximum, and 3.5e39 is past the largest float, about 3.4e38.
TEST(Decode, RefusesWrongKinds) {
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"DELAYBEFORE":"1"})",
       "json: cannot unmarshal string into field ScriptNode.DelayBefore of type float32"},
      {R"({"delaybefore":3.5e39})",
       "json: cannot unmarshal number 3.5e+39 into field ScriptNode.DelayBefore of type float32"},
      {R"({"outputs":1.5})", "json: cannot unmarshal number 1.5 into field ScriptNode.outputs of type int32"},
      {R"({"outputs":1e2})", "json: cannot unmarshal number 100 into field ScriptNode.outputs of type int32"},
      {R"({"outputs":1.0})", "json: cannot unmarshal number 1 into field ScriptNode.outputs of type int32"},
      {R"({"outputs":2147483648})",
       "json: cannot unmarshal number 2147483648 into field ScriptNode.outputs of type int32"},
      {R"({"outputs":"2"})", "json: cannot unmarshal string into field ScriptNode.outputs of type int32"},
      {R"({"small":256})", "json: cannot unmarshal number 256 into field ScriptNode.Small of type uint8"},
      {R"({"small":-1})", "json: cannot unmarshal number -1 into field ScriptNode.Small of type uint8"},
      {R"({"big":9223372036854775808})",
       "json: cannot unmarshal number 9223372036854775808 into field ScriptNode.Big of type int64"},
      {R"({"continueOnError":"true"})",
       "json: cannot unmarshal string into field ScriptNode.ContinueOnError of type bool"},
      {R"({"continueOnError":1})",
       "json: cannot unmarshal number 1 into field ScriptNode.ContinueOnError of type bool"},
      {R"({"name":5})", "json: cannot unmarshal number 5 into field ScriptNode.Name of type string"},
      {R"({"inPath":"x"})", "json: cannot unmarshal string into field ScriptNode.InPath of type Var"},
      {R"({"inPath":[]})", "json: cannot unmarshal array into field ScriptNode.InPath of type Var"},
      {R"({"inPath":{"name":true}})",
       "json: cannot unmarshal bool into field ScriptNode.InPath.Name of type string"},
      {R"({"tags":"x"})", "json: cannot unmarshal string into field ScriptNode.Tags of type []string"},
      {R"({"tags":["x",1]})", "json: cannot unmarshal number 1 into field ScriptNode.Tags of type string"},
      {R"({"counts":[1]})",
       "json: cannot unmarshal array into field ScriptNode.Counts of type map[string]int32"},
      {R"({"counts":{"a":"1"}})", "json: cannot unmarshal string into field ScriptNode.Counts of type int32"},
      {R"({"wires":[["a",["b"]]]})",
       "json: cannot unmarshal array into field ScriptNode.Wires of type string"},
      {R"({"optCredentials":{"vaultId":1}})",
       "json: cannot unmarshal number 1 into field ScriptNode.OptCredentials.vaultId of type string"},
      {R"([1])", "json: cannot unmarshal array into value of type ScriptNode"},
      {R"("x")", "json: cannot unmarshal string into value of type ScriptNode"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    ScriptNode n;
    auto r = Decode(c.json, n);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, c.error);
  }
}

// Empty input is a failure, not an empty record, and so is text after a complete value, as in {}
// x. The test fixes just the prefix of the message.
TEST(Decode, FailsOnTextThatDoesNotParse) {
  for (const char* bad : {"", "{", R"({"a":})", "{} x", "nul"}) {
    SCOPED_TRACE(bad);
    ScriptNode n;
    auto r = Decode(bad, n);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with("json: ")) << r.error().text;
  }
}

TEST(Decode, RefusesRunawayNesting) {
  ScriptNode n;
  // The outer object adds a level: 10001 brackets make 10002 levels and are refused, while 9000
  // make 9001 and pass. The brackets balance, so depth is the sole reason to fail.
  std::string text = R"({"extra":)" + std::string(10001, '[') + std::string(10001, ']') + "}";
  auto r = Decode(text, n);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "json: exceeded max depth");
  text = R"({"extra":)" + std::string(9000, '[') + std::string(9000, ']') + "}";
  EXPECT_TRUE(Decode(text, n));
}

TEST(Decode, TakesAParsedValue) {
  Var v;
  ASSERT_TRUE(Decode(nlohmann::json{{"name", "x"}, {"Scope", "Custom"}}, v));
  EXPECT_EQ(v.Name, "x");
  EXPECT_EQ(v.Scope, "Custom");
  // The same record is decoded into again, now from a std::string and then from an ordered_json;
  // the case rules are the same for all three inputs.
  ASSERT_TRUE(Decode(std::string(R"({"scope":"Flow"})"), v));
  EXPECT_EQ(v.Scope, "Flow");
  ASSERT_TRUE(Decode(nlohmann::ordered_json{{"NAME", "y"}}, v));
  EXPECT_EQ(v.Name, "y");
}

TEST(Decode, EmbeddedFieldsOfOneNameAtOneLevel) {
  Both b;
  // x is dropped without an error, y lands in R.Z because an explicit name beats Left's plain
  // member name, and z is dropped since no field has the key Z.
  ASSERT_TRUE(Decode(R"({"X":"x","Y":"y","Z":"z"})", b));
  EXPECT_EQ(b.L.X, "");
  EXPECT_EQ(b.R.X, "");
  EXPECT_EQ(b.L.Y, "");
  EXPECT_EQ(b.R.Z, "y");
}

TEST(Decode, NestedRecordsMergeAcrossRepeats) {
  ScriptNode n;
  // The second key writes into the Var made by the first, so Name survives; a repeated list is
  // replaced instead.
  ASSERT_TRUE(Decode(R"({"inPath":{"name":"a"},"InPath":{"scope":"Message"}})", n));
  ASSERT_TRUE(n.InPath);
  EXPECT_EQ(n.InPath->Name, "a");
  EXPECT_EQ(n.InPath->Scope, "Message");
}

TEST(ToJson, WritesFieldNamesInOrder) {
  Flow f{"n1", std::nullopt};
  EXPECT_EQ(WriteOrdered(ToJson(f)).value(), R"({"Guid":"n1","Wires":null})");
  f.Wires = std::vector<std::vector<std::string>>{{"a", "b"}, {}};
  EXPECT_EQ(WriteOrdered(ToJson(f)).value(), R"({"Guid":"n1","Wires":[["a","b"],[]]})");

  ScriptNode n;
  n.Common.Guid = "g";
  // Written with the shortest digits that identify the float, 0.1, not those of the double it
  // widens to, 0.10000000149011612.
  n.Common.DelayBefore = 0.1f;
  n.Scope = "s";
  n.Func = "f";
  n.InPath = Var{"p", "Message"};
  // Counts and Extra both come out sorted by key, because std::map and nlohmann::json's default
  // object order their keys.
  n.Counts = {{"b", 2}, {"a", 1}};
  n.Extra = {{"z", 1}, {"a", 2}};
  // Fields follow registration order, with the embedded ones where KV_EMBED stands. Scope appears
  // once, with the node's own value, and empty optionals are written as null instead of being left
  // out.
  EXPECT_EQ(
      WriteOrdered(ToJson(n)).value(),
      R"({"Guid":"g","Name":"","DelayBefore":0.1,"DelayAfter":0,"ContinueOnError":false,"Scope":"s",)"
      R"("func":"f","outputs":0,"InPath":{"Name":"p","Scope":"Message"},"OptCredentials":null,"Tags":[],)"
      R"("Counts":{"a":1,"b":2},"Wires":[],"Extra":{"a":2,"z":1},"Big":0,"Small":0,"Ratio":0,"Limit":null})");
}

TEST(ToJson, RoundTripsThroughDecode) {
  ScriptNode n;
  n.Common.Name = "x";
  n.Common.DelayAfter = 2.5f;
  n.Tags = {"t"};
  n.OptCredentials = Credentials{"v", "i"};
  n.Limit = 3;
  ScriptNode back;
  // Unset members make the trip too: InPath is written as null, which Decode must accept and leave
  // empty.
  ASSERT_TRUE(Decode(WriteOrdered(ToJson(n)).value(), back));
  EXPECT_EQ(back.Common.Name, "x");
  EXPECT_EQ(back.Common.DelayAfter, 2.5f);
  EXPECT_EQ(back.Tags, n.Tags);
  ASSERT_TRUE(back.OptCredentials);
  EXPECT_EQ(back.OptCredentials->VaultId, "v");
  EXPECT_EQ(back.Limit, 3);
}

}  // namespace
}  // namespace kv::json::test
