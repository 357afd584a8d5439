// The anchor search and target places, on a generated reference screenshot shown at an offset.
#include "lib/desktopkit/anchor.h"

#include <gtest/gtest.h>

#include <cctype>

#include "lib/desktopkit/test_images.h"

namespace kv::lib::desktopkit {
namespace {

using namespace testing;

// A 1000 x 500 reference with the logo at (200, 100): the anchor rectangle 20 %, 20 %, 10 %, 16 %.
cv::Mat Reference() {
  cv::Mat ref = Scene(1000, 500);
  Place(ref, Logo(100, 80), 200, 100);
  return ref;
}

// The reference drawn on a screen a little larger than itself, with its corner at (ox, oy).
platform::RgbaImage ScreenWithReference(int ox, int oy) {
  // cv::Mat takes rows first, so this is 1060 wide and 560 high. Offsets from 0 to 60 in both
  // directions keep the whole 1000 x 500 reference on the screen.
  cv::Mat screen(560, 1060, CV_8UC3, cv::Scalar(90, 90, 90));
  Place(screen, Reference(), ox, oy);
  return ToRgba(screen);
}

// The label is the parameter because it is the cache key; the rectangle matches the logo's place
// in Reference().
Region AnchorRegion(std::string label = "logo") {
  Region r;
  r.X = 20;
  r.Y = 20;
  r.Width = 10;
  r.Height = 16;
  r.Guid = "A";
  r.Data.Label = std::move(label);
  return r;
}

// Position and size are percentages of the reference, like the anchor's own rectangle.
TargetRegion TargetAt(float x, float y, float w, float h, Region anchor = AnchorRegion()) {
  TargetRegion t;
  t.x = x;
  t.y = y;
  t.width = w;
  t.height = h;
  t.anchor = std::move(anchor);
  return t;
}

// The first row shows the truncation: 30.9 - 20 counts as 10 percent, or 100 pixels, a quarter of
// 12 and of 7.5 gives 3 and 1 pixels, and 7.5 percent of 500 gives a height of 37. In the second,
// 19.5 - 20 is -0.5 and counts as 0, not -1. In the third, -15 percent gives -150 and -75 pixels.
TEST(AnchorTest, PlacesTargetsByWholePercentOffsets) {
  const int ox = 37, oy = 51;
  const int ax = ox + 200, ay = oy + 100;  // where the anchor is on the screen
  struct Case {
    const char* name;
    TargetRegion target;
    Point fixed, quarter;
    Rect rect;
  } cases[] = {
      {"10.9 percent right counts as 10",
       TargetAt(30.9f, 20, 12, 7.5f),
       {ax + 116, ay + 16},
       {ax + 103, ay + 1},
       {ax + 100, ay, 120, 37}},
      {"below and left, fraction toward zero",
       TargetAt(19.5f, 50.99f, 4, 4),
       {ax + 16, ay + 166},
       {ax + 1, ay + 151},
       {ax, ay + 150, 40, 20}},
      {"whole percent to the left",
       TargetAt(5, 5, 1, 1),
       {ax - 150 + 16, ay - 75 + 16},
       {ax - 150, ay - 75},
       {ax - 150, ay - 75, 10, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::RgbaImage screen = ScreenWithReference(ox, oy);
    cv::Mat ref = Reference();
    // A new search per case starts with an empty cache. The first call below finds the anchor, and
    // the two after it reuse the stored position.
    AnchorSearch search(0.95f);
    auto fixed = search.GetTargetCoordinates(screen, ref, c.target, Inset::kFixed);
    ASSERT_TRUE(fixed) << fixed.error().text;
    EXPECT_EQ(*fixed, c.fixed);
    auto quarter = search.GetTargetCoordinates(screen, ref, c.target, Inset::kQuarter);
    ASSERT_TRUE(quarter) << quarter.error().text;
    EXPECT_EQ(*quarter, c.quarter);
    auto rect = search.GetTargetRegion(screen, ref, c.target);
    ASSERT_TRUE(rect) << rect.error().text;
    EXPECT_EQ(*rect, c.rect);
    EXPECT_EQ(search.screenAnchors().at("logo"), (ScreenAnchor{ax, ay}));
  }
}

// The first search finds the logo at 200 + 10, 100 + 20. The later screens would give another
// position or none, so an unchanged answer proves that they were not searched.
TEST(AnchorTest, CachedPositionIsUsedWithoutSearching) {
  cv::Mat ref = Reference();
  AnchorSearch search(0.95f);
  TargetRegion t = TargetAt(30, 20, 5, 5);
  auto first = search.FindAnchorOnScreen(ScreenWithReference(10, 20), ref, t);
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_EQ(*first, (ScreenAnchor{210, 120}));
  // The window moved and then vanished: the cached place stands.
  for (const auto& screen : {ScreenWithReference(50, 40), platform::RgbaImage{}}) {
    auto again = search.FindAnchorOnScreen(screen, ref, t);
    ASSERT_TRUE(again) << again.error().text;
    EXPECT_EQ(*again, (ScreenAnchor{210, 120}));
  }
}

TEST(AnchorTest, AnchorsOfOneLabelShareTheirPosition) {
  cv::Mat ref = Reference();
  AnchorSearch search(0.95f);
  ASSERT_TRUE(search.FindAnchorOnScreen(ScreenWithReference(0, 0), ref, TargetAt(30, 20, 5, 5)));
  // A second anchor of the same label over plain background would never score 0.95; it is not searched.
  Region other = AnchorRegion();
  other.Guid = "B";
  // The rectangle now covers another part of the reference, but the label is still "logo".
  other.X = 60;
  other.Y = 60;
  // The offset is taken from the second anchor's own rectangle, 70 - 60 = 10 percent, and added to
  // the position found for the first one.
  auto p = search.GetTargetCoordinates(ScreenWithReference(0, 0), ref, TargetAt(70, 60, 4, 4, other),
                                       Inset::kFixed);
  ASSERT_TRUE(p) << p.error().text;
  EXPECT_EQ(*p, (Point{200 + 100 + 16, 100 + 16}));  // 10 percent right, level with it
}

// Compares a text with a pattern of the same length in which '?' stands for one digit, for scores
// whose decimals the test does not fix.
bool Like(std::string_view text, std::string_view pattern) {
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (pattern[i] == '?' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != pattern[i])
      return false;
  }
  return true;
}

TEST(AnchorTest, ConfidenceDecides) {
  cv::Mat ref = Reference();
  Region outside = AnchorRegion("outside");
  // 120 percent of 1000 starts at pixel 1200, so nothing is left after clipping to the reference.
  outside.X = 120;  // beyond the reference: an empty template
  // The empty template scores 0, which is below 0.5 but not below 0.0, so the same anchor fails in
  // the first row and passes in the second.
  struct Case {
    const char* name;
    float confidence;
    Region anchor;
    platform::RgbaImage screen;
    const char* want;  // the failure, '?' standing for any digit; "" for a success
  } cases[] = {
      {"empty template fails", 0.5f, outside, ScreenWithReference(0, 0), "Below given confidence: 0.00"},
      {"empty template passes at zero confidence", 0.0f, outside, ScreenWithReference(0, 0), ""},
      {"absent anchor", 0.99f, AnchorRegion(), ToRgba(Scene(300, 200)), "Below given confidence: 0.??"},
      {"a perfect match passes", 0.99f, AnchorRegion(), ScreenWithReference(5, 5), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnchorSearch search(c.confidence);
    // The target's own figures play no part in the anchor search, so placeholders will do.
    auto found = search.FindAnchorOnScreen(c.screen, ref, TargetAt(0, 0, 1, 1, c.anchor));
    if (*c.want) {
      ASSERT_FALSE(found);
      EXPECT_TRUE(Like(found.error().text, c.want)) << found.error().text;
      // A failed search must leave no entry behind, or the next call would return it as found.
      EXPECT_TRUE(search.screenAnchors().empty());
      continue;
    }
    ASSERT_TRUE(found) << found.error().text;
    // A success is stored even when it came from an empty template.
    EXPECT_EQ(search.screenAnchors().size(), 1u);
  }
}

}  // namespace
}  // namespace kv::lib::desktopkit
