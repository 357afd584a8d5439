// The template matcher.
#include "lib/desktopkit/template.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "lib/codec/codec.h"
#include "lib/desktopkit/codecs.h"
#include "lib/desktopkit/picture.h"

namespace kv::lib::desktopkit {

void Template::Load(const cv::Mat& encoded) {
  cv::Mat img;
  try {
    // One channel for a grey image, three otherwise; Match compares a grey template with a grey screen.
    img = ImDecode(encoded, cv::IMREAD_ANYCOLOR);
  } catch (const cv::Exception&) {
    img.release();
  }
  Templ = img;
}

kv::Result<void> Template::SetMatchingImageFromB64(std::string_view text) {
  auto bytes = codec::Base64Decode(text);
  if (!bytes) return Fail("illegal base64 data");
  if (bytes->empty()) {
    Templ.release();
    return {};
  }
  cv::Mat raw(1, static_cast<int>(bytes->size()), CV_8UC1, bytes->data());
  Load(raw);
  return {};
}

kv::Result<void> Template::SetMatchingImage(const cv::Mat& image) {
  std::vector<uchar> png;
  try {
    if (image.empty() || !ImEncode(".png", image, png)) return Fail("png: the image cannot be encoded");
  } catch (const cv::Exception& e) {
    return Fail(e.what());
  }
  cv::Mat raw(1, static_cast<int>(png.size()), CV_8UC1, png.data());
  Load(raw);
  return {};
}

FoundImage Template::FindImage(double scale) {
  FoundImage found;
  try {
    cv::Mat templ = Templ;
    if (scale != 1.0) {
      // The size OpenCV's resize would choose for these factors.
      cv::Size size(cv::saturate_cast<int>(Templ.cols * scale), cv::saturate_cast<int>(Templ.rows * scale));
      if (size.width < 1 || size.height < 1) return found;
      cv::resize(Templ, templ, size, 0, 0, cv::INTER_LINEAR);
    }
    if (templ.empty() || templ.cols > Base.cols || templ.rows > Base.rows) return found;
    cv::matchTemplate(Base, templ, Result, MatchMethod);
    double min = 0, max = 0;
    cv::Point min_at, max_at;
    cv::minMaxLoc(Result, &min, &max, &min_at, &max_at);
    bool lowest = MatchMethod == cv::TM_SQDIFF || MatchMethod == cv::TM_SQDIFF_NORMED;
    cv::Point at = lowest ? min_at : max_at;
    found.x = at.x;
    found.y = at.y;
    found.score = static_cast<float>(lowest ? min : max);
  } catch (const cv::Exception&) {
    return FoundImage{};
  }
  return found;
}

MatchResult Template::Match(const platform::RgbaImage& screen, bool autoScaleTest) {
  try {
    Base = ToBgr(screen);
    // A grey template widened to colour would be compared with colours it does not have; the screen is
    // made grey instead, with the weights the template's own grey was made with.
    if (!Base.empty() && Templ.channels() == 1) cv::cvtColor(Base, Base, cv::COLOR_BGR2GRAY);
  } catch (const cv::Exception&) {
    Base.release();
  }
  if (Base.empty() || Templ.empty()) return MatchResult{};
  FoundImage full = FindImage(1.0);
  if (!autoScaleTest || !(full.score < kScaleSearchScore))
    return MatchResult{full.x, full.y, full.score, 1.0f};
  FoundImage last;
  float scale = 0.1f;
  for (; scale < 2.0f; scale += 0.1f) {
    last = FindImage(scale);
    if (last.score > kScaleSearchScore) return MatchResult{last.x, last.y, last.score, scale};
  }
  return MatchResult{last.x, last.y, last.score, scale};
}

}  // namespace kv::lib::desktopkit
