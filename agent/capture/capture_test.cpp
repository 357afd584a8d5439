// The capture tool under a private X display: what it prints is a PNG of exactly what the display shows.
#include "agent/capture/capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "lib/codec/codec.h"
#include "lib/desktopkit/picture.h"
#include "platform/screen_testing.h"
#include "platform/testing/xvfb.h"

namespace kv::agent::capture {
namespace {

// Varies each channel differently, so a shifted, mirrored or channel-swapped capture fails the
// exact comparison. The casts keep the low 8 bits: at x = 63, y = 0 the third channel is 63 * 7 =
// 441, stored as 185.
platform::RgbaImage Pattern(int w, int h) {
  platform::RgbaImage img{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      auto* p = img.At(x, y);
      p[0] = static_cast<std::uint8_t>(x * 3);
      p[1] = static_cast<std::uint8_t>(y * 5);
      p[2] = static_cast<std::uint8_t>((x ^ y) * 7);
      p[3] = 255;
    }
  }
  return img;
}

struct ToolRun {
  int status = -1;
  std::string out;
};

ToolRun RunTool(const std::string& env) {
  // The shell reads env as an assignment before the command, so "DISPLAY=:4321" changes only the
  // tool's environment; an empty env leaves the inherited one.
  std::string cmd = env + " '" + KV_CAPTURE_BIN + "' 2>/dev/null";
  ToolRun r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // pclose gives a wait status, not the exit code: an exit of 1 arrives as 256, so the tests
  // compare only with zero.
  r.status = pclose(p);
  return r;
}

// The pixels of picture at (x, y) of the decoded capture, compared exactly.
void ExpectShows(const cv::Mat& bgr, const platform::RgbaImage& picture, int x, int y) {
  for (int py = 0; py < picture.height; ++py) {
    for (int px = 0; px < picture.width; ++px) {
      const auto* want = picture.At(px, py);
      // OpenCV addresses the row first and stores blue, green, red, while the picture is red,
      // green, blue; hence indices 0 and 2 are crossed below.
      const auto& got = bgr.at<cv::Vec3b>(y + py, x + px);
      ASSERT_EQ(got[2], want[0]) << px << "," << py;
      ASSERT_EQ(got[1], want[1]) << px << "," << py;
      ASSERT_EQ(got[0], want[2]) << px << "," << py;
    }
  }
}

TEST(CaptureToolTest, PrintsTheDisplayAsBase64Png) {
  platform::RgbaImage picture = Pattern(64, 40);
  auto shown = platform::testing::ShownPicture::Show(picture, 100, 50);
  ASSERT_TRUE(shown) << shown.error().text;
  // The tool captures at once, so the picture must already be on the display before it runs.
  ASSERT_TRUE(platform::testing::WaitUntilShown(picture, 100, 50));

  ToolRun r = RunTool("");
  ASSERT_EQ(r.status, 0);
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.find('\n'), std::string::npos);
  auto png = lib::codec::Base64Decode(r.out);
  ASSERT_TRUE(png.has_value());
  // These are the eight bytes every PNG file begins with.
  ASSERT_TRUE(png->starts_with("\x89PNG\r\n\x1a\n"));
  auto image = lib::desktopkit::DecodeImage(*png);
  ASSERT_TRUE(image) << image.error().text;
  // The image has the size of the whole display, not of the 64 by 40 picture.
  EXPECT_EQ(image->cols, 1280);
  EXPECT_EQ(image->rows, 1024);
  ExpectShows(*image, picture, 100, 50);
}

TEST(CaptureToolTest, TheSameTextInProcess) {
  auto text = CaptureText();
  ASSERT_TRUE(text) << text.error().text;
  auto png = lib::codec::Base64Decode(*text);
  ASSERT_TRUE(png.has_value());
  auto image = lib::desktopkit::DecodeImage(*png);
  ASSERT_TRUE(image) << image.error().text;
  EXPECT_EQ(image->cols, 1280);
}

TEST(CaptureToolTest, NoDisplayExitsOneAndPrintsNothing) {
  // Assumes that no X server runs under this display number.
  ToolRun r = RunTool("DISPLAY=:4321");
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace kv::agent::capture

// The environment must be registered before RUN_ALL_TESTS, which sets it up ahead of the first
// test; GoogleTest owns and deletes the object.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new kv::platform::testing::XvfbEnvironment);
  return RUN_ALL_TESTS();
}
