// Reading and clicking text on the screen.
#include "nodes/ocr/screen_text.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgcodecs.hpp>

#include "lib/desktopkit/codecs.h"
#include "nodes/ocr/lanczos.h"
#include "platform/mouse.h"
#include "utils/unicode.h"

namespace kv::nodes::ocr {
namespace {

// Largest side in pixels that ScaledSize allows for a rescaled piece.
constexpr int kMaxJpegSide = 65500;

// The corner of the piece Crop cuts: rect's corner moved onto the screenshot.
Point PieceCorner(const platform::RgbaImage& screenshot, Rect rect) {
  // Annotation coordinates count from the piece's corner, so this must agree with how Crop clips.
  // For rect.x = -20 the piece starts at screen column 0, and a vertex at 5 is screen column 5,
  // not -15. The inner max keeps the upper bound from falling below 0, which std::clamp does not
  // allow.
  return {std::clamp(rect.x, 0, std::max(screenshot.width, 0)),
          std::clamp(rect.y, 0, std::max(screenshot.height, 0))};
}

// The caller passes its own error code, so reading and clicking report the same failure under
// different codes. The message shows the rectangle as requested, before clipping.
runtime::Outcome<platform::RgbaImage> CutPiece(const platform::RgbaImage& screenshot, Rect rect,
                                               const char* code) {
  platform::RgbaImage piece = lib::desktopkit::Crop(screenshot, rect);
  if (piece.empty()) {
    return runtime::Failed(code, "the target rectangle " + std::to_string(rect.width) + "x" +
                                     std::to_string(rect.height) + " at (" + std::to_string(rect.x) + ", " +
                                     std::to_string(rect.y) + ") holds no pixel of the screen");
  }
  return piece;
}

}  // namespace

std::string TrimSpace(std::string_view s) {
  std::size_t size = 0;
  while (utils::StartsWithSpace(s)) {
    utils::DecodeRune(s, 0, size);
    s.remove_prefix(size);
  }
  while (!s.empty()) {
    // Finds the start of the last rune by stepping back over UTF-8 continuation bytes (10xxxxxx),
    // at most three since a rune has no more than four bytes. For a trailing E3 80 80 it goes back
    // two bytes to E3.
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
      --start;
    if (!utils::StartsWithSpace(s.substr(start))) break;
    utils::DecodeRune(s, start, size);
    // A space followed by a stray 0x80 also leads back to the space, but its rune is 1 byte long
    // and does not reach the end, so both bytes stay.
    if (start + size != s.size()) break;  // an invalid sequence at the end is no white space
    s.remove_suffix(size);
  }
  return std::string(s);
}

Result<cv::Size> ScaledSize(int width, int height, float scale) {
  // Written as a negated comparison so that NaN is refused as well.
  if (!(scale >= 0)) return Fail("Image scale error: the scale is negative");
  float product = static_cast<float>(width) * scale;
  // Tested before the conversion, since converting a float beyond int's range is undefined. The +
  // 1 lets 65500.9 through, which truncates to the allowed 65500.
  if (product >= static_cast<float>(kMaxJpegSide) + 1) {
    return Fail("Image scale error: a width of " + std::to_string(static_cast<double>(product)) +
                " pixels is too large");
  }
  int w = static_cast<int>(product);
  // Also returns before the division below for a width of 0. The scale 0 thus means "unscaled".
  if (w == 0 || w == width) return cv::Size(width, height);
  // Adding 0.7 before truncation rounds up from a fraction of 0.3: 5*9/7 = 6.43 becomes 7. The
  // truncated width is used, not the scale, so the proportions follow the size really sent.
  int h = static_cast<int>(0.7 + static_cast<double>(height) * w / width);
  // Widened to long long because two sides near the limit multiply to over four billion, more than
  // an int holds.
  if (h < 1 || h > kMaxJpegSide || static_cast<long long>(w) * h > kMaxScaledPixels) {
    return Fail("Image scale error: " + std::to_string(w) + "x" + std::to_string(h) +
                " pixels cannot be sent");
  }
  return cv::Size(w, h);
}

Result<std::string> EncodeJpeg(const cv::Mat& bgr, int quality) {
  std::vector<unsigned char> buf;
  try {
    // The encoder can report failure by returning false or by throwing; both end in the same
    // error, so callers need no handler of their own.
    if (bgr.empty() || !lib::desktopkit::ImEncode(".jpg", bgr, buf, {cv::IMWRITE_JPEG_QUALITY, quality})) {
      return Fail("Image encode error");
    }
  } catch (const cv::Exception&) {
    return Fail("Image encode error");
  }
  return std::string(buf.begin(), buf.end());
}

std::optional<Point> FindTextPoint(const std::vector<TextAnnotation>& annotations, std::string_view text,
                                   Point corner) {
  const std::string wanted = TrimSpace(text);
  for (const TextAnnotation& a : annotations) {
    // The vertex count is checked first because index 2 is read below. Earlier annotations win, so
    // a text equal to the whole recognized block gets that block's centre.
    if (a.vertices.size() < 3 || TrimSpace(a.description) != wanted) continue;
    const Vertex& v0 = a.vertices[0];
    const Vertex& v2 = a.vertices[2];
    // Halving the difference rounds toward vertex 0: from 10 to 5 it is 10 + (-5)/2 = 8. The sums
    // are made in long long so that extreme coordinates cannot overflow before they are clamped.
    long long x = static_cast<long long>(corner.x) + v0.x + (static_cast<long long>(v2.x) - v0.x) / 2;
    long long y = static_cast<long long>(corner.y) + v0.y + (static_cast<long long>(v2.y) - v0.y) / 2;
    auto clamp = [](long long v) {
      return static_cast<int>(std::clamp<long long>(v, -2147483647LL, 2147483647LL));
    };
    return Point{clamp(x), clamp(y)};
  }
  return std::nullopt;
}

runtime::Outcome<std::string> GetOCRText(ServiceClient& client, const platform::RgbaImage& screenshot,
                                         Rect rect, float scale) {
  auto piece = CutPiece(screenshot, rect, "Core.OCR.GetText.ErrCropImage");
  if (!piece) return std::unexpected(std::move(piece).error());
  // Uses the piece's size, not rect's: clipping at the screen's edge may have made it smaller.
  auto size = ScaledSize(piece->width, piece->height, scale);
  if (!size) return runtime::Failed("Core.OCR.GetText.ErrImage", size.error().text);
  cv::Mat bgr = lib::desktopkit::ToBgr(*piece);
  // An unchanged size skips the resampler, so the pixels go to the encoder as they were cut.
  if (size->width != bgr.cols || size->height != bgr.rows)
    bgr = ResizeLanczos3(bgr, size->width, size->height);
  auto jpeg = EncodeJpeg(bgr, 50);
  if (!jpeg) return runtime::Failed("Core.OCR.GetText.ErrImage", "Image encode error");
  auto found = DetectText(client, *jpeg);
  if (!found) return runtime::Failed("Core.Ocr.GetText.ErrDetectText", found.error().text);
  // Must precede front(), which is undefined on an empty list. No text is a success, not an error.
  if (found->empty()) return std::string();
  return TrimSpace(found->front().description);
}

runtime::Outcome<> ClickText(ServiceClient& client, const platform::RgbaImage& screenshot, Rect rect,
                             std::string_view text, std::string_view button, std::string_view clickType) {
  auto piece = CutPiece(screenshot, rect, "Core.OCR.ClickText.ErrCropImage");
  if (!piece) return std::unexpected(std::move(piece).error());
  // The piece is sent unscaled, so a vertex maps to the screen by adding the corner alone. Scaling
  // it here would require dividing the vertices by the scale first.
  auto jpeg = EncodeJpeg(lib::desktopkit::ToBgr(*piece), 90);
  if (!jpeg) return runtime::Failed("Core.OCR.ClickText.ErrImage", "Image encode error");
  auto found = DetectText(client, *jpeg);
  if (!found) return runtime::Failed("Core.Ocr.ClickText.ErrDetectText", found.error().text);
  auto point = FindTextPoint(*found, text, PieceCorner(screenshot, rect));
  if (!point) return {};
  // The move comes before the type is looked at, so an unknown clickType fails with the pointer
  // already on the text.
  if (auto moved = platform::Move(point->x, point->y); !moved) {
    return runtime::Failed("Core.Ocr.ClickText.ErrClick", moved.error().text);
  }
  Result<> acted;
  if (clickType == "single-click") {
    acted = platform::Click(button, false);
  } else if (clickType == "double-click") {
    acted = platform::Click(button, true);
  } else if (clickType == "down-click") {
    // Leaves the button held down; a later "press-release", which only lets go, ends the press.
    acted = platform::MouseToggle("down", button);
  } else if (clickType == "press-release") {
    acted = platform::MouseToggle("up", button);
  } else {
    return runtime::Failed("Core.Ocr.ClickText.ErrClickType", "Invalid click type");
  }
  // One check serves all four actions, as each branch above either sets acted or returns.
  if (!acted) return runtime::Failed("Core.Ocr.ClickText.ErrClick", acted.error().text);
  return {};
}

}  // namespace kv::nodes::ocr
