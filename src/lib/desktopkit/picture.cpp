// Image conversions through OpenCV; its exceptions end here as failure values.
#include "lib/desktopkit/picture.h"

#include <algorithm>
#include <cstring>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace kv::lib::desktopkit {

Result<cv::Mat> DecodeImage(std::string_view bytes) {
  if (bytes.empty()) return Fail("no image data");
  try {
    cv::Mat raw(1, static_cast<int>(bytes.size()), CV_8UC1, const_cast<char*>(bytes.data()));
    cv::Mat img = cv::imdecode(raw, cv::IMREAD_COLOR);
    if (img.empty()) return Fail("unknown image format");
    return img;
  } catch (const cv::Exception& e) {
    return Fail(e.what());
  }
}

cv::Mat ToBgr(const platform::RgbaImage& screen) {
  if (screen.empty() || screen.pixels.size() < static_cast<std::size_t>(screen.width) * screen.height * 4) {
    return {};
  }
  cv::Mat rgba(screen.height, screen.width, CV_8UC4, const_cast<std::uint8_t*>(screen.pixels.data()));
  cv::Mat bgr;
  cv::cvtColor(rgba, bgr, cv::COLOR_RGBA2BGR);
  return bgr;
}

platform::RgbaImage Crop(const platform::RgbaImage& image, Rect rect) {
  // In 64 bits: a rectangle from the configuration may lie far outside any screen.
  long long left = std::max<long long>(rect.x, 0);
  long long top = std::max<long long>(rect.y, 0);
  long long right = std::min<long long>(static_cast<long long>(rect.x) + rect.width, image.width);
  long long bottom = std::min<long long>(static_cast<long long>(rect.y) + rect.height, image.height);
  platform::RgbaImage out;
  if (right <= left || bottom <= top) return out;
  out.width = static_cast<int>(right - left);
  out.height = static_cast<int>(bottom - top);
  out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 4);
  for (int y = 0; y < out.height; ++y) {
    std::memcpy(out.At(0, y), image.At(static_cast<int>(left), static_cast<int>(top) + y),
                static_cast<std::size_t>(out.width) * 4);
  }
  return out;
}

Result<std::string> EncodePng(const platform::RgbaImage& image) {
  if (image.empty()) {
    return Fail("png: invalid image size: " + std::to_string(std::max(image.width, 0)) + "x" +
                std::to_string(std::max(image.height, 0)));
  }
  try {
    std::vector<uchar> out;
    if (!cv::imencode(".png", ToBgr(image), out)) return Fail("png: the encoder refused the image");
    return std::string(out.begin(), out.end());
  } catch (const cv::Exception& e) {
    return Fail(e.what());
  }
}

}  // namespace kv::lib::desktopkit
