// The matcher on generated scenes: exact places, other scales, grey templates, no match, bad input.
#include "lib/desktopkit/template.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "lib/desktopkit/picture.h"
#include "lib/desktopkit/test_images.h"

namespace kv::lib::desktopkit {
namespace {

using namespace testing;

// The scale the search loop stops at when nothing scores high enough: 0.1 plus 19 single-precision steps.
float ExhaustedScale() {
  float s = 0.1f;
  while (s < 2.0f) s += 0.1f;
  return s;
}

// The last scale the loop tries (1.9 as accumulated).
float LastTriedScale() {
  float s = 0.1f, last = s;
  for (; s < 2.0f; s += 0.1f) last = s;
  return last;
}

TEST(TemplateTest, FindsTheTemplateOnTheScreen) {
  cv::Mat logo = Logo(60, 48);
  cv::Mat grey_logo;
  cv::cvtColor(logo, grey_logo, cv::COLOR_BGR2GRAY);
  cv::Mat grey_as_colour;
  cv::cvtColor(grey_logo, grey_as_colour, cv::COLOR_GRAY2BGR);
  struct Case {
    const char* name;
    cv::Mat placed;   // what is drawn into the scene
    cv::Mat templ;    // what is searched
    int x, y;         // where it is drawn
    float min_score;  // lowest expected score
    float min_scale, max_scale;
    int tolerance;  // pixels
  } cases[] = {
      {"full size", logo, logo, 123, 77, 0.999f, 1.0f, 1.0f, 0},
      {"at the origin", logo, logo, 0, 0, 0.999f, 1.0f, 1.0f, 0},
      {"at the far corner", logo, logo, 260, 192, 0.999f, 1.0f, 1.0f, 0},
      {"half size", Scaled(logo, 0.5), logo, 200, 100, 0.85f, 0.45f, 0.55f, 2},
      // The first scale scoring above 0.85 wins, which may be a step short of the drawn one.
      {"larger on the screen", Scaled(logo, 1.5), logo, 150, 90, 0.85f, 1.35f, 1.55f, 4},
      {"grey template of a grey picture", grey_as_colour, grey_logo, 210, 33, 0.999f, 1.0f, 1.0f, 0},
      // Grey against grey: the coloured picture's grey copy is the template exactly.
      {"grey template of a coloured picture", logo, grey_logo, 150, 20, 0.999f, 1.0f, 1.0f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat scene = Scene(320, 240);
    Place(scene, c.placed, c.x, c.y);
    Template t;
    ASSERT_TRUE(t.SetMatchingImageFromB64(Base64Png(c.templ)));
    EXPECT_EQ(t.Templ.channels(), c.templ.channels());
    MatchResult m = t.Match(ToRgba(scene), true);
    EXPECT_LE(std::abs(m.x - c.x), c.tolerance) << m.x;
    EXPECT_LE(std::abs(m.y - c.y), c.tolerance) << m.y;
    EXPECT_GE(m.score, c.min_score);
    EXPECT_GE(m.scale, c.min_scale);
    EXPECT_LE(m.scale, c.max_scale);
    if (m.scale != 1.0f) {
      EXPECT_GT(m.score, kScaleSearchScore);
    }
  }
}

TEST(TemplateTest, WithoutAMatchReturnsTheLastScaleTried) {
  // A blue screen and a template without blue: every place and scale correlates 0.
  cv::Mat scene(150, 200, CV_8UC3, cv::Scalar(255, 0, 0));
  cv::Mat templ(40, 30, CV_8UC3, cv::Scalar(0, 180, 90));
  cv::rectangle(templ, cv::Rect(5, 5, 10, 10), cv::Scalar(0, 0, 255), -1);
  Template t;
  ASSERT_TRUE(t.SetMatchingImageFromB64(Base64Png(templ)));
  MatchResult m = t.Match(ToRgba(scene), true);
  EXPECT_EQ(m.score, 0.0f);
  EXPECT_EQ(m.scale, ExhaustedScale());
  EXPECT_GT(m.scale, 2.0f);
  // The last try was the 1.9 one: its result matrix has the size of a 1.9 times larger template.
  EXPECT_EQ(t.Result.cols,
            scene.cols - cv::saturate_cast<int>(30 * static_cast<double>(LastTriedScale())) + 1);

  MatchResult once = t.Match(ToRgba(scene), false);
  EXPECT_EQ(once.scale, 1.0f);
  EXPECT_EQ(once.score, 0.0f);
}

TEST(TemplateTest, PoorFullSizeScoreIsNotKeptWhenTheScalesFail) {
  // The logo with one shape changed scores well at full size but below the threshold; the scaled tries
  // do worse, and the 1.9 try is what comes back.
  cv::Mat scene = Scene(320, 240);
  Place(scene, Logo(60, 48, 1), 100, 70);
  Template t;
  ASSERT_TRUE(t.SetMatchingImageFromB64(Base64Png(Logo(60, 48))));
  MatchResult full = t.Match(ToRgba(scene), false);
  ASSERT_LT(full.score, kScaleSearchScore);
  ASSERT_GT(full.score, 0.5f);
  MatchResult m = t.Match(ToRgba(scene), true);
  EXPECT_EQ(m.scale, ExhaustedScale());
  FoundImage last = t.FindImage(static_cast<double>(LastTriedScale()));
  EXPECT_EQ(m.score, last.score);
  EXPECT_EQ(m.x, last.x);
  EXPECT_EQ(m.y, last.y);
}

TEST(TemplateTest, BestPlaceFollowsTheMethod) {
  cv::Mat scene = Scene(320, 240);
  cv::Mat logo = Logo(60, 48);
  Place(scene, logo, 64, 32);
  struct Case {
    int method;
    float score;
    float tolerance;  // the plain squared difference sums over the whole template
  } cases[] = {{0, 0.0f, 1000.0f}, {1, 0.0f, 1e-3f}, {3, 1.0f, 1e-3f}, {5, 1.0f, 1e-3f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    Template t(c.method);
    ASSERT_TRUE(t.SetMatchingImageFromB64(Base64Png(logo)));
    MatchResult m = t.Match(ToRgba(scene), false);
    EXPECT_EQ(m.x, 64);
    EXPECT_EQ(m.y, 32);
    EXPECT_NEAR(m.score, c.score, c.tolerance);
  }
}

TEST(TemplateTest, UnusableInputGivesZeros) {
  cv::Mat scene = Scene(200, 100);
  struct Case {
    const char* name;
    std::string b64;
    platform::RgbaImage screen;
  } cases[] = {
      {"bytes that are no image", codec::Base64Encode("not an image"), ToRgba(scene)},
      {"empty image text", "", ToRgba(scene)},
      {"template larger than the screen at every scale", Base64Png(Logo(600, 400)), ToRgba(Scene(60, 40))},
      {"empty screen", Base64Png(Logo()), platform::RgbaImage{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Template t;
    ASSERT_TRUE(t.SetMatchingImageFromB64(c.b64));
    MatchResult m = t.Match(c.screen, true);
    EXPECT_EQ(m.x, 0);
    EXPECT_EQ(m.y, 0);
    EXPECT_EQ(m.score, 0.0f);
  }
}

TEST(TemplateTest, BadBase64KeepsTheTemplate) {
  Template t;
  ASSERT_TRUE(t.SetMatchingImageFromB64(Base64Png(Logo(20, 10))));
  for (const char* bad : {"%%%", "YWJj=", "YWJjZA"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(t.SetMatchingImageFromB64(bad));
    EXPECT_EQ(t.Templ.cols, 20);
  }
  EXPECT_FALSE(t.SetMatchingImage(cv::Mat()));
  EXPECT_EQ(t.Templ.cols, 20);
}

TEST(PictureTest, DecodesCommonFormatsToThreeChannels) {
  cv::Mat logo = Logo(40, 30);
  cv::Mat grey;
  cv::cvtColor(logo, grey, cv::COLOR_BGR2GRAY);
  cv::Mat with_alpha;
  cv::cvtColor(logo, with_alpha, cv::COLOR_BGR2BGRA);
  for (const auto& [ext, img] :
       {std::pair{".png", logo}, {".bmp", logo}, {".jpg", logo}, {".png", grey}, {".png", with_alpha}}) {
    SCOPED_TRACE(std::string(ext) + " " + std::to_string(img.channels()));
    auto decoded = DecodeImage(Encode(img, ext));
    ASSERT_TRUE(decoded) << decoded.error().text;
    EXPECT_EQ(decoded->channels(), 3);
    EXPECT_EQ(decoded->cols, 40);
    EXPECT_EQ(decoded->rows, 30);
  }
  EXPECT_FALSE(DecodeImage("GIF89a but not really"));
  EXPECT_FALSE(DecodeImage(""));
}

std::string Fixture(const std::string& name) {
  const char* root = std::getenv("KV_SOURCE_DIR");
  std::ifstream in(std::string(root ? root : ".") + "/src/lib/desktopkit/testdata/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// GIF files that Pillow wrote (testdata/make_gif.py) decode to the pixels of the PNG it wrote beside them.
TEST(PictureTest, DecodesGifLikeThePngOfTheSamePicture) {
  for (const char* name : {"logo", "interlaced", "transparent"}) {
    SCOPED_TRACE(name);
    std::string gif = Fixture(std::string(name) + ".gif");
    ASSERT_FALSE(gif.empty());
    auto decoded = DecodeImage(gif);
    ASSERT_TRUE(decoded) << decoded.error().text;
    auto want = DecodeImage(Fixture(std::string(name) + ".png"));
    ASSERT_TRUE(want) << want.error().text;
    ASSERT_EQ(decoded->size(), want->size());
    EXPECT_EQ(cv::norm(*decoded, *want, cv::NORM_INF), 0.0);
  }
  std::string cut = Fixture("logo.gif");
  cut.resize(cut.size() / 2);
  EXPECT_FALSE(DecodeImage(cut)) << "a truncated file is no picture";
}

TEST(PictureTest, CropsClippedAndEncodesPng) {
  cv::Mat scene = Scene(64, 48);
  platform::RgbaImage screen = ToRgba(scene);
  struct Case {
    Rect rect;
    int w, h;
  } cases[] = {
      {{10, 5, 20, 10}, 20, 10},
      {{50, 40, 30, 30}, 14, 8},  // partly off the right and bottom
      {{-5, -6, 10, 10}, 5, 4},   // partly off the left and top
      {{70, 0, 10, 10}, 0, 0},    // wholly off
      {{2147483000, 0, 2147483000, 10}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rect.x);
    platform::RgbaImage part = Crop(screen, c.rect);
    EXPECT_EQ(part.width, c.w);
    EXPECT_EQ(part.height, c.h);
    auto png = EncodePng(part);
    if (c.w == 0) {
      EXPECT_FALSE(png);
      continue;
    }
    ASSERT_TRUE(png) << png.error().text;
    cv::Mat back =
        cv::imdecode(cv::Mat(1, static_cast<int>(png->size()), CV_8UC1, png->data()), cv::IMREAD_COLOR);
    cv::Rect src = cv::Rect(c.rect.x, c.rect.y, c.rect.width, c.rect.height) & cv::Rect(0, 0, 64, 48);
    EXPECT_EQ(cv::norm(back, scene(src), cv::NORM_INF), 0.0);
  }
}

}  // namespace
}  // namespace kv::lib::desktopkit
