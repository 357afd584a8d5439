// The template matcher: a small image searched on the screen by OpenCV's template matching, at full size
// and, when that scores poorly, at other scales. A matcher serves one search and is then dropped.
#pragma once

#include <opencv2/core.hpp>
#include <string_view>

#include "platform/result.h"
#include "platform/screen.h"

namespace kv::lib::desktopkit {

// Scores above this end a scale search (single precision: 0.8500000238).
inline constexpr float kScaleSearchScore = 0.85f;
// OpenCV's normalised cross-correlation (TM_CCORR_NORMED).
inline constexpr int kNormedCrossCorrelation = 3;

struct FoundImage {
  int x = 0;  // top-left corner of the best place, in screen pixels
  int y = 0;
  float score = 0;
};

struct MatchResult {
  int x = 0;
  int y = 0;
  float score = 0;
  float scale = 0;
};

class Template {
 public:
  explicit Template(int method = kNormedCrossCorrelation) : MatchMethod(method) {}

  // Standard padded base64 of an image file. A base64 failure is returned and the template stays as it
  // was; bytes that OpenCV cannot read leave the template empty and are no failure.
  kv::Result<void> SetMatchingImageFromB64(std::string_view text);
  // The image (blue, green, red) goes through a PNG encoding and decoding, as a file would; an image that
  // cannot be encoded (an empty one) is returned as a failure and leaves the template as it was.
  kv::Result<void> SetMatchingImage(const cv::Mat& image);

  // One try: the template resized by `scale` (bilinear) searched over Base. For the squared-difference
  // methods (0, 1) the best place is the minimum, for the others the maximum. A resized template that is
  // empty or larger than Base cannot be placed anywhere: score 0 at (0, 0).
  FoundImage FindImage(double scale);

  // Searches the screen: full size first; with autoScaleTest and a full-size score below 0.85, scales
  // 0.1, 0.2, ... 1.9 (single-precision steps) until one scores above 0.85. When none does, the last try
  // (1.9) is returned with the scale the loop stopped at (2.0000002). An empty screen or template gives
  // all zeros. A score that is not a number ends the search at full size.
  MatchResult Match(const platform::RgbaImage& screen, bool autoScaleTest);

  cv::Mat Templ;  // the template, 8 bits: one channel (grey) or three (blue, green, red)
  cv::Mat Base;   // the screen, 8 bits, with as many channels as Templ
  int MatchMethod;
  cv::Mat Result;  // the latest try's result matrix

 private:
  void Load(const cv::Mat& encoded);
};

}  // namespace kv::lib::desktopkit
