// Image conversions through OpenCV; its exceptions end here as failure values.
#include "lib/desktopkit/picture.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "lib/desktopkit/codecs.h"

namespace kv::lib::desktopkit {
namespace {

// Pictures move between three forms here: encoded file bytes, RgbaImage with four bytes a pixel,
// and cv::Mat in blue, green, red order. DecodeImage chooses the decoder by signature: GIF data
// goes to DecodeGif, which feeds giflib from memory through ReadGif and a GifInput cursor, other
// data to ImDecode. EncodePng goes through ToBgr and then ImEncode. Matrices laid over the
// caller's memory borrow it only during the call; the returned images own their pixels.
struct GifInput {
  std::string_view bytes;
  std::size_t at = 0;
};

// giflib's read callback. It returns the count copied, which tells giflib that the data ran out:
// with 10 bytes left and n = 16 it copies 10, and the next call returns 0. A negative n counts as
// 0.
int ReadGif(GifFileType* gif, GifByteType* into, int n) {
  auto* in = static_cast<GifInput*>(gif->UserData);
  std::size_t take =
      std::min<std::size_t>(static_cast<std::size_t>(std::max(n, 0)), in->bytes.size() - in->at);
  std::memcpy(into, in->bytes.data() + in->at, take);
  in->at += take;
  return static_cast<int>(take);
}

// The first frame of a GIF file on its canvas: pixels outside the frame and transparent ones are the
// background colour when the palette has it, else black. OpenCV reads no GIF, so giflib does.
Result<cv::Mat> DecodeGif(std::string_view bytes) {
  GifInput input{bytes};
  int error = 0;
  // giflib keeps the address of input as UserData, so input is declared first and outlives the
  // handle. The deleter closes the file on every return below.
  std::unique_ptr<GifFileType, void (*)(GifFileType*)> gif(DGifOpen(&input, ReadGif, &error),
                                                           [](GifFileType* g) {
                                                             int ignored = 0;
                                                             DGifCloseFile(g, &ignored);
                                                           });
  if (!gif) return Fail(std::string("gif: ") + GifErrorString(error));
  // This reads every frame, so damage in a later one fails the file too. It also puts interlaced
  // rows into top-to-bottom order, which the indexing below relies on.
  if (DGifSlurp(gif.get()) != GIF_OK) return Fail(std::string("gif: ") + GifErrorString(gif->Error));
  if (gif->ImageCount < 1 || gif->SWidth < 1 || gif->SHeight < 1) return Fail("gif: no image in the file");
  const SavedImage& frame = gif->SavedImages[0];
  // A frame's own palette takes precedence over the file's shared one.
  const ColorMapObject* colours = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
  if (!colours || !frame.RasterBits) return Fail("gif: no colour table");
  GraphicsControlBlock control{};
  // Set before the lookup, whose result is ignored: a frame without a control block leaves this
  // value alone, while the zero from the initialisation would make palette index 0 transparent.
  control.TransparentColor = NO_TRANSPARENT_COLOR;
  DGifSavedExtensionToGCB(gif.get(), 0, &control);
  cv::Vec3b background(0, 0, 0);
  if (gif->SColorMap && gif->SBackGroundColor < gif->SColorMap->ColorCount) {
    const GifColorType& c = gif->SColorMap->Colors[gif->SBackGroundColor];
    background = cv::Vec3b(c.Blue, c.Green, c.Red);
  }
  // A frame with a transparent index starts from a black canvas, whatever background the palette
  // names.
  if (control.TransparentColor != NO_TRANSPARENT_COLOR) background = cv::Vec3b(0, 0, 0);
  cv::Mat img(gif->SHeight, gif->SWidth, CV_8UC3, cv::Scalar(background[0], background[1], background[2]));
  const GifImageDesc& d = frame.ImageDesc;
  for (int y = 0; y < d.Height; ++y) {
    int row = d.Top + y;
    // A frame may reach past the canvas: with Top 90, Height 20 and 100 canvas rows, y from 0 to 9
    // is drawn and the rest skipped.
    if (row < 0 || row >= img.rows) continue;
    for (int x = 0; x < d.Width; ++x) {
      int col = d.Left + x;
      if (col < 0 || col >= img.cols) continue;
      int index = frame.RasterBits[static_cast<std::size_t>(y) * d.Width + x];
      // Skipped pixels keep the canvas colour. The second test keeps the lookup inside the
      // palette: with 4 colours, index 4 is already past its end.
      if (index == control.TransparentColor || index >= colours->ColorCount) continue;
      const GifColorType& c = colours->Colors[index];
      img.at<cv::Vec3b>(row, col) = cv::Vec3b(c.Blue, c.Green, c.Red);
    }
  }
  return img;
}

}  // namespace

Result<cv::Mat> DecodeImage(std::string_view bytes) {
  if (bytes.empty()) return Fail("no image data");
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return DecodeGif(bytes);
  try {
    // A one-row view of the bytes without a copy; the cast is needed because cv::Mat takes a
    // non-const pointer, and the decoder only reads.
    cv::Mat raw(1, static_cast<int>(bytes.size()), CV_8UC1, const_cast<char*>(bytes.data()));
    cv::Mat img = ImDecode(raw, cv::IMREAD_COLOR);
    if (img.empty()) return Fail("unknown image format");
    return img;
  } catch (const cv::Exception& e) {
    return Fail(e.what());
  }
}

cv::Mat ToBgr(const platform::RgbaImage& screen) {
  // The buffer must hold four bytes for each pixel, or cvtColor would read past it. The product is
  // taken in std::size_t to avoid int overflow.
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
  // On a 64x48 image, x 50, y 40 and size 30x30 give right 64 and bottom 48, so 14x8 remains. Past
  // this test the edges lie within the image and fit an int.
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
    if (!ImEncode(".png", ToBgr(image), out)) return Fail("png: the encoder refused the image");
    return std::string(out.begin(), out.end());
  } catch (const cv::Exception& e) {
    return Fail(e.what());
  }
}

}  // namespace kv::lib::desktopkit
