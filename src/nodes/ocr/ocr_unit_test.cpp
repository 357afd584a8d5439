// The pure parts of text recognition: the answer's annotations, the click point, the sizes a piece is sent
// at, the Lanczos-3 resampler, white-space trimming, and the package's registration list.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "nodes/ocr/init.h"
#include "nodes/ocr/lanczos.h"
#include "nodes/ocr/screen_text.h"
#include "nodes/ocr/vision.h"
#include "runtime/node.h"

namespace kv::nodes::ocr {
namespace {

using nlohmann::json;

// Covers the three shapes an answer can take: annotations, none, or a failure text. Each input is
// a whole JSON document, so the nesting under "responses" is tested along with the fields.
TEST(OcrUnitTest, ReadsTheAnswersAnnotations) {
  json answer = json::parse(R"({"responses":[{"textAnnotations":[
      {"locale":"en","description":"Total:\n","boundingPoly":{"vertices":[{"y":4},{"x":31,"y":4},{"x":31,"y":15},{"y":15}]}},
      {"description":"Total:","boundingPoly":{"vertices":[{},{"x":31},{"x":31,"y":15},{"y":15}]}},
      {"description":"no box"}],
      "fullTextAnnotation":{"text":"Total:\n"}}]})");
  auto got = ParseAnnotateAnswer(answer);
  // ASSERT rather than EXPECT, because the lines below dereference the result and index into it;
  // going on after a failure would read a missing value.
  ASSERT_TRUE(got) << got.error().text;
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ((*got)[0].description, "Total:\n");
  EXPECT_EQ((*got)[0].vertices, (std::vector<Vertex>{{0, 4}, {31, 4}, {31, 15}, {0, 15}}))
      << "coordinates left out are 0";
  EXPECT_EQ((*got)[1].vertices[0], (Vertex{0, 0}));
  // An annotation without a polygon is kept in the list with no vertices, so positions still match
  // the service's answer; FindTextPoint is what passes over it.
  EXPECT_TRUE((*got)[2].vertices.empty());

  struct Case {
    const char* answer;
    const char* want;  // the failure text; nullptr: no annotation and no failure
  } cases[] = {
      {R"({"responses":[{}]})", nullptr},
      {R"({"responses":[{"textAnnotations":[]}]})", nullptr},
      {R"({"responses":[{"error":{"code":3,"message":"Bad image data."}}]})",
       "INVALID_ARGUMENT: Bad image data."},
      {R"({"responses":[{"error":{"code":8,"message":"Quota exceeded."}}]})",
       "RESOURCE_EXHAUSTED: Quota exceeded."},
      {R"({"responses":[{"error":{"code":99,"message":"odd"}}]})", "code 99: odd"},
      {R"({})", "the service's answer holds no response for the image"},
      {R"({"responses":[]})", "the service's answer holds no response for the image"},
      {R"({"responses":[{"textAnnotations":{}}]})", "the service's text annotations are not a list"},
  };
  // The error cases show how the text is built: a known code is spelled by its name (3 gives
  // INVALID_ARGUMENT), while 99 has none and falls back to "code 99".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    auto r = ParseAnnotateAnswer(json::parse(c.answer));
    if (!c.want) {
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_TRUE(r->empty());
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, c.want);
  }
}

// Builds an axis-aligned box with vertices in the order (x0,y0), (x2,y0), (x2,y2), (x0,y2).
// Vertices 0 and 2 are therefore opposite corners, the pair FindTextPoint takes the centre from.
TextAnnotation Word(std::string text, int x0, int y0, int x2, int y2) {
  return {std::move(text), {{x0, y0}, {x2, y0}, {x2, y2}, {x0, y2}}};
}

TEST(OcrUnitTest, ClicksTheCentreOfTheFirstExactMatch) {
  // Near misses come before the match on purpose: a longer text, another case, a trailing full
  // stop, and an exact text with only two vertices. The box from (10,4) to (31,15) is the first to
  // qualify, and the later "Submit" at x 60 must not win.
  std::vector<TextAnnotation> seen = {
      Word("Submit Cancel\n", 0, 0, 100, 20), Word("submit", 1, 1, 9, 9),    Word("Submit.", 2, 2, 8, 8),
      {"Submit", {{5, 5}, {6, 5}}},           Word("Submit", 10, 4, 31, 15), Word("Submit", 60, 4, 90, 15),
  };
  struct Case {
    const char* name;
    const char* text;
    std::optional<Point> want;
  } cases[] = {
      {"the first box-bearing match, from its corner", "Submit", Point{220, 309}},
      {"spaces around the wanted text", "  Submit\t", Point{220, 309}},
      {"another letter case matches nothing", "SUBMIT", std::nullopt},
      {"a further character matches nothing", "Cancel\n.", std::nullopt},
      {"the whole text, trimmed, is an annotation too", "Submit Cancel", Point{250, 310}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With the corner (200,300) the match gives x = 200 + 10 + 21/2 = 220 and y = 300 + 4 + 11/2 =
    // 309, both halves truncated. The whole text gives 200 + 50 and 300 + 10.
    EXPECT_EQ(FindTextPoint(seen, c.text, {200, 300}), c.want);
  }
  // Halves are truncated toward zero, also for a polygon given the other way round.
  EXPECT_EQ(FindTextPoint({Word("x", 10, 10, 5, 3)}, "x", {0, 0}), (Point{8, 7}));
  EXPECT_EQ(FindTextPoint({}, "x", {0, 0}), std::nullopt);
}

// Traced cases: 7x5 at 1.3 has the width 9.1, cut to 9, and the height 0.7 + 5*9/7 = 7.13, cut to
// 7. 1000 wide at 100 exceeds the side limit, and 400x1 at 0.01 is refused because its height
// comes out as 0.
TEST(OcrUnitTest, SizesAPieceIsSentAt) {
  struct Case {
    int w, h;
    float scale;
    cv::Size want;  // width 0: refused
  } cases[] =
      {
          {120, 40, 0, {120, 40}},   {120, 40, 1, {120, 40}},  {120, 40, 2, {240, 80}},
          {120, 40, 0.5f, {60, 20}}, {3, 3, 1.5f, {4, 4}},     {7, 5, 1.3f, {9, 7}},
          {10, 10, 0.05f, {10, 10}},  // the width truncates to 0
          {120, 40, -1, {0, 0}},     {1000, 800, 100, {0, 0}}, {400, 1, 0.01f, {0, 0}},
      };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " * " + std::to_string(c.scale));
    auto got = ScaledSize(c.w, c.h, c.scale);
    if (c.want.width == 0) {
      ASSERT_FALSE(got);
      // rfind with position 0 can only match at the start, so this checks the prefix and leaves
      // the rest of the message free.
      EXPECT_EQ(got.error().text.rfind("Image scale error: ", 0), 0u) << got.error().text;
      continue;
    }
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(*got, c.want);
  }
}

TEST(OcrUnitTest, LanczosKeepsFlatAreasAndEdgesInRange) {
  cv::Mat flat(7, 5, CV_8UC3, cv::Scalar(10, 128, 250));
  // cv::Mat takes rows before columns while ResizeLanczos3 takes width before height: the 5 wide,
  // 7 high image doubles to 10x14.
  cv::Mat big = ResizeLanczos3(flat, 10, 14);
  ASSERT_EQ(big.size(), cv::Size(10, 14));
  // NORM_INF is the largest difference over all pixels and channels, so 0 demands an exact copy of
  // the colour. Filter weights not summing to 1, at the borders too, would shift it.
  EXPECT_EQ(cv::norm(big, cv::Mat(14, 10, CV_8UC3, cv::Scalar(10, 128, 250)), cv::NORM_INF), 0);
  cv::Mat small = ResizeLanczos3(flat, 2, 3);
  EXPECT_EQ(cv::norm(small, cv::Mat(3, 2, CV_8UC3, cv::Scalar(10, 128, 250)), cv::NORM_INF), 0);

  // A black-white edge: the ringing of the filter is clipped to 0..255 and the halves keep their level.
  cv::Mat edge(4, 8, CV_8UC1, cv::Scalar(0));
  // Columns 4 to 7 turn white, so after doubling the width the edge lies between columns 7 and 8;
  // columns 6 and 9 below are the same distance from it on either side.
  edge.colRange(4, 8).setTo(255);
  cv::Mat up = ResizeLanczos3(edge, 16, 8);
  EXPECT_EQ(up.at<unsigned char>(3, 0), 0);
  EXPECT_EQ(up.at<unsigned char>(3, 15), 255);
  EXPECT_LT(up.at<unsigned char>(3, 6), 128);
  EXPECT_GT(up.at<unsigned char>(3, 9), 128);
  // An empty source or a zero target side yields an empty image instead of an exception.
  EXPECT_TRUE(ResizeLanczos3(cv::Mat(), 4, 4).empty());
  EXPECT_TRUE(ResizeLanczos3(flat, 0, 4).empty());
}

TEST(OcrUnitTest, TrimsWhiteSpaceRunes) {
  EXPECT_EQ(TrimSpace(" \t Submit now\r\n"), "Submit now");
  // Multi-byte white space: a no-break space in front, an ideographic space and a paragraph
  // separator behind. The trailing ones need the backward search for a rune's first byte.
  EXPECT_EQ(TrimSpace("\u00a0OK\u3000\u2029"), "OK");
  EXPECT_EQ(TrimSpace(" \n "), "");
  EXPECT_EQ(TrimSpace("\xe3\x80"), "\xe3\x80") << "a cut sequence at the end stays";
}

TEST(OcrUnitTest, RegistersItsTypesInOrder) {
  // Without a bus connection each registration logs its failed subscription; the list is kept anyway.
  Init();
  // The comparison covers order and length, so a type added to or moved within the registration
  // must be changed here too.
  EXPECT_EQ(runtime::RegisteredNodeTypes(),
            (std::vector<std::string>{"ocr-detect-text", "ocr-get-text", "ocr-click-text", "ocr-text-exists",
                                      "ocr-actions"}));
}

}  // namespace
}  // namespace kv::nodes::ocr
