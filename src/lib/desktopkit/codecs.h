// OpenCV's image decoder and encoder, with cv::imdecode's and cv::imencode's signatures and behaviour,
// taken from the codec library when first used. That library pulls in more than a hundred further ones
// (GDAL, DICOM, PDF, video codecs), which would otherwise be loaded, relocated and initialised at every
// start of the robot and stay resident (about 25 MB), although most flows never touch an image.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace kv::lib::desktopkit {

// As cv::imdecode. A codec library that cannot be loaded throws cv::Exception with the loader's text.
cv::Mat ImDecode(cv::InputArray buf, int flags);
// As cv::imencode; the same failure as ImDecode.
bool ImEncode(const std::string& ext, cv::InputArray img, std::vector<uchar>& buf,
              const std::vector<int>& params = std::vector<int>());

}  // namespace kv::lib::desktopkit
