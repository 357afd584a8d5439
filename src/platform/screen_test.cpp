// The screen capture under a private Xvfb display, and the screen nodes' file helpers.
#include "platform/screen.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/home.h"
#include "platform/screen_files.h"
#include "platform/screen_testing.h"
#include "platform/testing/xvfb.h"

namespace kv::platform {
namespace {

namespace fs = std::filesystem;

// Makes a picture whose neighbouring pixels differ, so a shifted or swapped capture is noticed.
// Red runs from 0 to 255 across and green from 0 to 255 downwards; with w 64, x 1 gives red 4 and
// x 63 gives 255. Both sides must be at least 2, because of the divisions by w - 1 and h - 1.
RgbaImage Gradient(int w, int h) {
  RgbaImage img{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      auto* p = img.At(x, y);
      p[0] = static_cast<std::uint8_t>(x * 255 / (w - 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / (h - 1));
      p[2] = static_cast<std::uint8_t>((x * 7 + y * 13) & 0xff);
      p[3] = 255;
    }
  }
  return img;
}

TEST(ScreenTest, CapturesTheWholeDisplayOpaque) {
  auto screen = CaptureScreen();
  ASSERT_TRUE(screen) << screen.error().text;
  EXPECT_EQ(screen->width, 1280);
  EXPECT_EQ(screen->height, 1024);
  ASSERT_EQ(screen->pixels.size(), 1280u * 1024u * 4u);
  // Starts at the first alpha byte and steps by whole pixels, so it stays on alpha while sampling
  // one pixel in 997.
  for (std::size_t i = 3; i < screen->pixels.size(); i += 4 * 997) EXPECT_EQ(screen->pixels[i], 255);
}

TEST(ScreenTest, CapturesAWindowsPixelsExactlyWhereItIs) {
  struct Case {
    int x, y, w, h;
  } cases[] = {
      {0, 0, 64, 48},        // at the origin
      {301, 517, 97, 33},    // odd sizes and places
      {1240, 1000, 80, 60},  // partly off the display: the visible part only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    RgbaImage picture = Gradient(c.w, c.h);
    auto shown = testing::ShownPicture::Show(picture, c.x, c.y);
    ASSERT_TRUE(shown) << shown.error().text;
    // The server may draw the window some time after the request, so the capture below has to wait
    // for it. In the last case 40 by 24 pixels of the picture are on the display.
    EXPECT_TRUE(testing::WaitUntilShown(picture, c.x, c.y));
    auto screen = CaptureScreen();
    ASSERT_TRUE(screen) << screen.error().text;
    const auto* corner = screen->At(c.x, c.y);
    // The picture's first pixel has red and green 0, whatever its size.
    EXPECT_EQ(corner[0], 0);
    EXPECT_EQ(corner[1], 0);
  }
}

TEST(ScreenTest, FailsWithoutADisplay) {
  // Copied into a string, because setenv may invalidate the pointer that getenv returned.
  std::string saved = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  setenv("DISPLAY", ":4999", 1);
  auto screen = CaptureScreen();
  // Restored before the assertions, since a failing ASSERT leaves the test and later ones need the
  // display.
  setenv("DISPLAY", saved.c_str(), 1);
  ASSERT_FALSE(screen);
  EXPECT_EQ(screen.error().text, "X server: cannot open display \":4999\"");
}

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

unsigned ModeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 0777;
}

TEST(ScreenFilesTest, WritesWithTheModeAndReplacesContent) {
  ::umask(022);
  fs::path dir = TempDir();
  fs::path fresh = dir / "fresh.png";
  // The mask of 022 turns 0666 into 0644. The zero byte inside the text shows that the length
  // counts, not a terminator.
  ASSERT_TRUE(WriteFileWithMode(fresh, std::string("a\0b", 3), 0666));
  EXPECT_EQ(Read(fresh), std::string("a\0b", 3));
  EXPECT_EQ(ModeOf(fresh), 0644u);

  fs::path existing = dir / "existing.png";
  { std::ofstream(existing) << "a much longer old content"; }
  fs::permissions(existing, fs::perms(0600));
  // The new text is shorter than the old, so any remainder would show, and the file keeps 0600
  // although 0644 is asked for.
  ASSERT_TRUE(WriteFileWithMode(existing, "new", 0644));
  EXPECT_EQ(Read(existing), "new");
  EXPECT_EQ(ModeOf(existing), 0600u);

  auto missing = WriteFileWithMode(dir / "no/such/dir.png", "x", 0644);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text.find("no/such/dir.png"), std::string::npos) << missing.error().text;
}

TEST(ScreenFilesTest, TemporaryFilesAreNewEmptyAndDistinct) {
  std::string dir = TempDir();
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto path = CreateTempFile(dir, "capture-");
    ASSERT_TRUE(path) << path.error().text;
    std::string name = fs::path(*path).filename();
    ASSERT_EQ(name.rfind("capture-", 0), 0u) << name;
    // The prefix is 8 characters long, so at least one digit must follow it.
    ASSERT_GT(name.size(), 8u);
    EXPECT_EQ(name.find_first_not_of("0123456789", 8), std::string::npos) << name;
    EXPECT_EQ(fs::file_size(*path), 0u);
    EXPECT_EQ(ModeOf(*path), 0600u);
    // The insertion fails if a name comes up twice.
    EXPECT_TRUE(seen.insert(*path).second);
  }
  EXPECT_FALSE(CreateTempFile(dir + "/missing", "capture-"));
}

}  // namespace
}  // namespace kv::platform

// The display environment must be registered before RUN_ALL_TESTS, which sets it up ahead of the
// first test. The test framework takes ownership of the object.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new kv::platform::testing::XvfbEnvironment);
  return RUN_ALL_TESTS();
}
