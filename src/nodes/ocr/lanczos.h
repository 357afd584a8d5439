// Resampling with the Lanczos filter of three lobes (Lanczos-3), as the text reader enlarges a piece of the
// screen before sending it.
#pragma once

#include <opencv2/core.hpp>

namespace kv::nodes::ocr {

// image (8 bits, any number of channels) resampled to width x height. When shrinking, the filter is
// widened by the shrink factor, so that every source pixel contributes. Edge pixels are repeated past
// the border. An empty image or a size below 1 gives an empty matrix.
cv::Mat ResizeLanczos3(const cv::Mat& image, int width, int height);

}  // namespace kv::nodes::ocr
