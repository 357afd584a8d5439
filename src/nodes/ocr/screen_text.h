// The two operations of the text-recognition nodes on the live screen: reading the text inside a target
// rectangle (GetOCRText) and clicking a given text inside one (ClickText). Only the rectangle is sent to
// the service, as a JPEG.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/desktopkit/anchor.h"
#include "lib/desktopkit/picture.h"
#include "nodes/ocr/vision.h"
#include "platform/screen.h"
#include "runtime/error.h"

namespace kv::nodes::ocr {

using lib::desktopkit::Point;
using lib::desktopkit::Rect;

// A larger enlargement is refused: the service would refuse the image anyway.
inline constexpr long long kMaxScaledPixels = 20'000'000;

// s without leading and trailing white space (the runes StartsWithSpace of utils knows).
std::string TrimSpace(std::string_view s);

// The size a piece of width x height is sent at: the width times scale (a single-precision product, the
// fraction dropped), the height in proportion. A new width of 0, or the piece's own width, keeps the
// piece's size. Fails for a negative scale, and for a size with a side below 1 pixel, more than
// kMaxScaledPixels pixels or a side beyond what JPEG holds.
Result<cv::Size> ScaledSize(int width, int height, float scale);

// The JPEG file of the image at the given quality (1 to 100).
Result<std::string> EncodeJpeg(const cv::Mat& bgr, int quality);

// The point to click for `text`: the first annotation whose description, trimmed, equals text, trimmed
// (exact, case-sensitive), and whose polygon has at least three vertices (an annotation without one is
// passed over); its polygon's centre from vertex 0 and vertex 2 (halves truncated toward zero), offset by
// the piece's corner on the screen. nullopt when no annotation matches.
std::optional<Point> FindTextPoint(const std::vector<TextAnnotation>& annotations, std::string_view text,
                                   Point corner);

// The text inside rect: the piece of the screenshot (clipped to it; "Core.OCR.GetText.ErrCropImage" when
// nothing is left), enlarged by scale with Lanczos-3 ("Core.OCR.GetText.ErrImage" for a scale ScaledSize
// refuses), sent as JPEG of quality 50 ("Core.OCR.GetText.ErrImage" "Image encode error"); a failed call is
// "Core.Ocr.GetText.ErrDetectText" with its text. The first annotation's description, trimmed, or "" when
// the service found no text.
runtime::Outcome<std::string> GetOCRText(ServiceClient& client, const platform::RgbaImage& screenshot,
                                         Rect rect, float scale);

// Clicks `text` inside rect: the piece, unscaled, as JPEG of quality 90 (codes "Core.OCR.ClickText.
// ErrCropImage", "Core.OCR.ClickText.ErrImage", "Core.Ocr.ClickText.ErrDetectText"); no match clicks
// nothing and succeeds. Otherwise the pointer jumps to the text's centre and clickType acts there with
// the named button: "single-click", "double-click", "down-click" (press), "press-release" (release); any
// other type fails with "Core.Ocr.ClickText.ErrClickType" "Invalid click type" after the move.
runtime::Outcome<> ClickText(ServiceClient& client, const platform::RgbaImage& screenshot, Rect rect,
                             std::string_view text, std::string_view button, std::string_view clickType);

}  // namespace kv::nodes::ocr
