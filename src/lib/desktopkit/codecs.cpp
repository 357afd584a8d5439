// The codec library's two entry points, looked up by their C++ names in the library OpenCV 4.6 ships.
#include "lib/desktopkit/codecs.h"

#include "platform/dynlib.h"

namespace kv::lib::desktopkit {
namespace {

// Each wrapper resolves its mangled symbol through Entry on the first call, keeps the pointer in a
// function-local static and forwards its arguments unchanged. When Entry throws, the static stays
// uninitialised, so the next call tries the lookup again.
constexpr char kLibrary[] = "libopencv_imgcodecs.so.406";

template <class Fn>
Fn Entry(const char* symbol) {
  auto p = platform::LibrarySymbol(kLibrary, symbol);
  if (!p) CV_Error(cv::Error::StsError, p.error().text);
  // Nothing checks this cast: Fn must agree with the function behind the symbol, including the
  // return type, which the mangled name does not carry.
  return reinterpret_cast<Fn>(*p);
}

}  // namespace

cv::Mat ImDecode(cv::InputArray buf, int flags) {
  using Fn = cv::Mat (*)(cv::InputArray, int);
  static Fn fn = Entry<Fn>("_ZN2cv8imdecodeERKNS_11_InputArrayEi");
  return fn(buf, flags);
}

bool ImEncode(const std::string& ext, cv::InputArray img, std::vector<uchar>& buf,
              const std::vector<int>& params) {
  using Fn = bool (*)(const cv::String&, cv::InputArray, std::vector<uchar>&, const std::vector<int>&);
  static Fn fn = Entry<Fn>(
      "_ZN2cv8imencodeERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERKNS_11_"
      "InputArrayERSt6vectorIhSaIhEERKSB_"
      "IiSaIiEE");
  return fn(ext, img, buf, params);
}

}  // namespace kv::lib::desktopkit
