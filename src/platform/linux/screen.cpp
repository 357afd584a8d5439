// Screen capture on X11: one GetImage request for the root window, on a connection of its own, so that
// captures from several nodes never share protocol state. The request goes through xcb, where a protocol
// error or a lost server is a value of the reply rather than a process-wide handler that exits.
#include "platform/screen.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "platform/linux/x_pixels.h"

namespace kv::platform {
namespace {

struct Disconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

}  // namespace

Result<RgbaImage> CaptureScreen() {
  int number = 0;
  std::unique_ptr<xcb_connection_t, Disconnect> conn(xcb_connect(nullptr, &number));
  if (!conn || xcb_connection_has_error(conn.get())) {
    const char* display = std::getenv("DISPLAY");
    return Fail(std::string("X server: cannot open display \"") + (display ? display : "") + "\"");
  }
  const xcb_setup_t* setup = xcb_get_setup(conn.get());
  const xcb_screen_t* screen = x11::ScreenOf(setup, number);
  if (!screen) return Fail("X server: no screen " + std::to_string(number));
  auto layout = x11::RootLayout(setup, screen);
  if (!layout) return std::unexpected(layout.error());

  RgbaImage image;
  image.width = screen->width_in_pixels;
  image.height = screen->height_in_pixels;
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 4);
  if (image.empty()) return Fail("X server: the screen has no pixels");

  // Rows are fetched in bands so that no single reply grows beyond a few megabytes on large displays.
  std::size_t row_bytes = layout->RowBytes(image.width);
  int band = static_cast<int>(std::max<std::size_t>(1, (4u << 20) / row_bytes));
  for (int top = 0; top < image.height; top += band) {
    int rows = std::min(band, image.height - top);
    auto cookie =
        xcb_get_image(conn.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, static_cast<int16_t>(top),
                      static_cast<uint16_t>(image.width), static_cast<uint16_t>(rows), ~0u);
    xcb_generic_error_t* error = nullptr;
    std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> reply(
        xcb_get_image_reply(conn.get(), cookie, &error), &std::free);
    std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> owned_error(error, &std::free);
    if (!reply) return Fail(x11::ErrorText("the screen image was refused", error));
    const std::uint8_t* data = xcb_get_image_data(reply.get());
    auto length = static_cast<std::size_t>(xcb_get_image_data_length(reply.get()));
    if (reply->depth != layout->depth || length < row_bytes * rows) {
      return Fail("X server: the screen image has an unexpected layout");
    }
    for (int y = 0; y < rows; ++y) layout->ToRgba(data + row_bytes * y, image.width, image.At(0, top + y));
  }
  return image;
}

}  // namespace kv::platform
