// The region format and the ordering of targets.
#include "lib/desktopkit/region.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/decode.h"

namespace kv::lib::desktopkit {
namespace {

// These tests build region lists with Anchor and Target, run GetRegions and compare the outcome
// with tables of cases. Labels reduces a result to short strings, so one comparison checks order,
// dropped targets and the chosen anchor together. Config exists for the decoding test, which reads
// whole JSON documents through json::Decode.
struct Config {
  std::vector<Region> Regions;
};
KV_JSON_RECORD(Config, KV_FIELD(Regions))

Region Anchor(std::string guid, std::string label, float x = 0) {
  Region r;
  r.X = x;
  r.Guid = std::move(guid);
  r.Data.Label = std::move(label);
  return r;
}

Region Target(std::string parent, std::string label, std::string props = "") {
  Region r;
  // The Guid is built from label before label is moved from two lines below; the other order could
  // leave it without its suffix.
  r.Guid = "t-" + label;
  r.Data.Parent = std::move(parent);
  r.Data.Label = std::move(label);
  r.Data.Namespace = "Core.Image.Click";
  r.Data.Properties = std::move(props);
  return r;
}

std::vector<std::string> Labels(const std::vector<TargetRegion>& ts) {
  std::vector<std::string> out;
  // Joining both labels shows which anchor was copied, not just the order: "x@second" proves that
  // the replacing anchor was used.
  for (const auto& t : ts) out.push_back(t.label + "@" + t.anchor.Data.Label);
  return out;
}

TEST(RegionTest, OrdersTargetsByTheirAnchorsPlace) {
  struct Case {
    const char* name;
    std::vector<Region> regions;
    std::vector<std::string> want;
  } cases[] = {
      {"targets of the second anchor after those of the first",
       {Target("B", "b1"), Anchor("A", "a"), Target("A", "a1"), Anchor("B", "b"), Target("B", "b2"),
        Target("A", "a2")},
       {"a1@a", "a2@a", "b1@b", "b2@b"}},
      {"a target naming no anchor is dropped",
       {Anchor("A", "a"), Target("Z", "lost"), Target("A", "a1")},
       {"a1@a"}},
      {"a later anchor of the same guid replaces the earlier one, in its own place",
       {Anchor("A", "first"), Anchor("B", "b"), Anchor("A", "second"), Target("A", "x"), Target("B", "y")},
       {"y@b", "x@second"}},
      {"no anchors, no targets", {Target("A", "a1")}, {}},
      {"anchors only", {Anchor("A", "a")}, {}},
  };
  // In the first case A is numbered 0 and B 1, although b1 opens the list, so both A targets come
  // first and b1 stays ahead of b2.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Labels(GetRegions(c.regions)), c.want);
  }
}

TEST(RegionTest, CopiesTheTargetAndParsesItsProperties) {
  Region target = Target("A", "t", R"({"optClickType":"double-click","n":2})");
  target.X = 30.9f;
  target.Y = 1.5f;
  target.Width = 12;
  target.Height = 7.25f;
  struct Case {
    std::string props;
    nlohmann::json want;
  } cases[] = {
      {R"({"optClickType":"double-click","n":2})", {{"optClickType", "double-click"}, {"n", 2}}},
      {"", nlohmann::json::object()},
      {"[1,2]", nlohmann::json::object()},
      {"{broken", nlohmann::json::object()},
      {"\"text\"", nlohmann::json::object()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.props);
    // One target serves all cases, with only its Properties replaced; the text it was created with
    // is overwritten before the first call.
    target.Data.Properties = c.props;
    auto ts = GetRegions({Anchor("A", "a", 20), target});
    ASSERT_EQ(ts.size(), 1u);
    EXPECT_EQ(ts[0].properties, c.want);
    EXPECT_EQ(ts[0].namespace_, "Core.Image.Click");
    // Exact equality is right for these floats: GetRegions copies them without arithmetic.
    EXPECT_EQ(ts[0].x, 30.9f);
    EXPECT_EQ(ts[0].y, 1.5f);
    EXPECT_EQ(ts[0].width, 12.0f);
    EXPECT_EQ(ts[0].height, 7.25f);
    EXPECT_EQ(ts[0].anchor.X, 20.0f);
  }
}

TEST(RegionTest, DecodesTheDesignersFormat) {
  struct Case {
    const char* json;
    // Whether decoding succeeds. The refused documents have Properties as an object instead of
    // text, X as a string, and Regions as an object instead of an array.
    bool ok;
  } cases[] = {
      {R"({"Regions":[{"x":1.5,"y":2,"width":3,"height":4,"guid":"g",
           "data":{"namespace":"n","label":"l","parent":"p","properties":"{\"a\":1}"}}]})",
       true},
      {R"({"Regions":[{"X":1,"Guid":"g"}]})", true},  // no Data: an anchor with an empty label
      {R"({"Regions":[{"X":1,"Data":{"Properties":{"a":1}}}]})", false},
      {R"({"Regions":[{"X":"1"}]})", false},
      {R"({"Regions":{"X":1}})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // A fresh Config for each case, so no values carry over from the previous document.
    Config config;
    EXPECT_EQ(static_cast<bool>(json::Decode(std::string_view(c.json), config)), c.ok);
  }
  Config config;
  // This relies on the full document staying first in the table. Its keys are lower case, so the
  // checks below also show that they reach the capitalised fields.
  ASSERT_TRUE(json::Decode(std::string_view(cases[0].json), config));
  ASSERT_EQ(config.Regions.size(), 1u);
  EXPECT_EQ(config.Regions[0].X, 1.5f);
  EXPECT_EQ(config.Regions[0].Data.Parent, "p");
  // Decoding undoes the escaped quotes but leaves Properties as text; GetRegions is what parses
  // it.
  EXPECT_EQ(config.Regions[0].Data.Properties, R"({"a":1})");
}

}  // namespace
}  // namespace kv::lib::desktopkit
