// A separable Lanczos-3 resampler: each output pixel is a normalised weighted sum of the source pixels
// within three lobes of its centre, first along rows, then along columns.
#include "nodes/ocr/lanczos.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace kv::nodes::ocr {
namespace {

double Sinc(double x) {
  if (x == 0) return 1;
  double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

double Lanczos3(double x) { return x > -3 && x < 3 ? Sinc(x) * Sinc(x / 3) : 0; }

// The source taps of each output position along one axis of `in` pixels resampled to `out`.
struct Taps {
  int first = 0;
  std::vector<double> weights;
};

std::vector<Taps> Plan(int in, int out) {
  double factor = static_cast<double>(in) / out;
  double blur = std::max(1.0, factor);
  double support = 3 * blur;
  std::vector<Taps> plan(static_cast<std::size_t>(out));
  for (int o = 0; o < out; ++o) {
    double centre = (o + 0.5) * factor - 0.5;
    int first = static_cast<int>(std::floor(centre - support)) + 1;
    int last = static_cast<int>(std::floor(centre + support));
    Taps& t = plan[static_cast<std::size_t>(o)];
    t.first = first;
    double sum = 0;
    for (int i = first; i <= last; ++i) {
      double w = Lanczos3((i - centre) / blur);
      t.weights.push_back(w);
      sum += w;
    }
    if (sum != 0) {
      for (double& w : t.weights) w /= sum;
    }
  }
  return plan;
}

}  // namespace

cv::Mat ResizeLanczos3(const cv::Mat& image, int width, int height) {
  if (image.empty() || width < 1 || height < 1 || image.depth() != CV_8U) return {};
  const int ch = image.channels();
  const int inW = image.cols, inH = image.rows;
  auto cols = Plan(inW, width);
  auto rows = Plan(inH, height);
  // Rows first: inH rows of `width` pixels, in floating point.
  std::vector<double> mid(static_cast<std::size_t>(inH) * width * ch, 0.0);
  for (int y = 0; y < inH; ++y) {
    const unsigned char* src = image.ptr<unsigned char>(y);
    double* dst = mid.data() + static_cast<std::size_t>(y) * width * ch;
    for (int x = 0; x < width; ++x) {
      const Taps& t = cols[static_cast<std::size_t>(x)];
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        int sx = std::clamp(t.first + static_cast<int>(k), 0, inW - 1);
        for (int c = 0; c < ch; ++c) dst[x * ch + c] += t.weights[k] * src[sx * ch + c];
      }
    }
  }
  cv::Mat out(height, width, image.type());
  std::vector<double> acc(static_cast<std::size_t>(width) * ch);
  for (int y = 0; y < height; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0);
    const Taps& t = rows[static_cast<std::size_t>(y)];
    for (std::size_t k = 0; k < t.weights.size(); ++k) {
      int sy = std::clamp(t.first + static_cast<int>(k), 0, inH - 1);
      const double* src = mid.data() + static_cast<std::size_t>(sy) * width * ch;
      for (std::size_t i = 0; i < acc.size(); ++i) acc[i] += t.weights[k] * src[i];
    }
    unsigned char* dst = out.ptr<unsigned char>(y);
    for (std::size_t i = 0; i < acc.size(); ++i) {
      dst[i] = static_cast<unsigned char>(std::clamp(std::lround(acc[i]), 0L, 255L));
    }
  }
  return out;
}

}  // namespace kv::nodes::ocr
