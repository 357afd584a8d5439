// The test picture window: the picture goes into a pixmap that is the window's background, so the server
// repaints it by itself whenever the window is exposed.
#include "platform/screen_testing.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/linux/x_pixels.h"

namespace kv::platform::testing {

// Puts a picture on the X11 screen for a test and checks through screen capture that it is visible
// there. Show uploads the pixels into a pixmap, makes a window with it as background and hands the
// connection and both ids to the returned object. Move works on that same connection, and
// destroying the object releases everything through State. WaitUntilShown is independent of the
// object: it compares captures, taken on a connection of their own, with the picture.
struct ShownPicture::State {
  xcb_connection_t* conn = nullptr;
  xcb_window_t window = 0;
  xcb_pixmap_t pixmap = 0;
  ~State();
};

namespace {

// A round trip: every request sent before it has been processed when it returns.
bool Sync(xcb_connection_t* c) {
  auto reply = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
  if (!reply) return false;
  std::free(reply);
  return true;
}

// Waits for the server's verdict on one checked request; an error is heap memory that has to be
// freed here.
bool Checked(xcb_connection_t* c, xcb_void_cookie_t cookie) {
  xcb_generic_error_t* e = xcb_request_check(c, cookie);
  if (!e) return true;
  std::free(e);
  return false;
}

}  // namespace

// The window is gone from the screen when this returns: the destruction is synced before disconnecting.
ShownPicture::State::~State() {
  if (!conn) return;
  // Zero means the id was never assigned, as after an early return from Show.
  if (window) xcb_destroy_window(conn, window);
  if (pixmap) xcb_free_pixmap(conn, pixmap);
  Sync(conn);
  xcb_disconnect(conn);
}

ShownPicture::ShownPicture(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Defaulted here because deleting State needs its complete type.
ShownPicture::~ShownPicture() = default;

Result<std::unique_ptr<ShownPicture>> ShownPicture::Show(const RgbaImage& picture, int x, int y) {
  if (picture.empty()) return Fail("empty picture");
  auto state = std::make_unique<State>();
  int number = 0;
  state->conn = xcb_connect(nullptr, &number);
  xcb_connection_t* c = state->conn;
  // Returning early is enough to clean up: State's destructor disconnects even a failed
  // connection.
  if (xcb_connection_has_error(c)) return Fail("cannot open the display");
  const xcb_setup_t* setup = xcb_get_setup(c);
  const xcb_screen_t* screen = x11::ScreenOf(setup, number);
  if (!screen) return Fail("no screen");
  auto layout = x11::RootLayout(setup, screen);
  if (!layout) return std::unexpected(layout.error());

  auto w = static_cast<uint16_t>(picture.width);
  auto h = static_cast<uint16_t>(picture.height);
  state->pixmap = xcb_generate_id(c);
  if (!Checked(c, xcb_create_pixmap_checked(c, screen->root_depth, state->pixmap, screen->root, w, h))) {
    return Fail("cannot create the pixmap");
  }
  xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, state->pixmap, 0, nullptr);
  // Bands of rows small enough for any server's request limit.
  std::size_t row_bytes = layout->RowBytes(picture.width);
  std::size_t max_request = static_cast<std::size_t>(xcb_get_maximum_request_length(c)) * 4;
  // The server's limit was converted from 4-byte units, and 64 bytes are kept for the request
  // header. With 65535 units and 7680-byte rows, (262140 - 64) / 7680 gives 34 rows; max keeps the
  // loop's step above zero.
  int band = static_cast<int>(std::max<std::size_t>(1, (max_request - 64) / row_bytes));
  band = std::min(band, 256);
  std::vector<std::uint8_t> data;
  for (int top = 0; top < picture.height; top += band) {
    int rows = std::min(band, picture.height - top);
    data.assign(row_bytes * rows, 0);
    for (int r = 0; r < rows; ++r)
      layout->FromRgba(picture.At(0, top + r), picture.width, data.data() + row_bytes * r);
    auto cookie = xcb_put_image_checked(c, XCB_IMAGE_FORMAT_Z_PIXMAP, state->pixmap, gc, w,
                                        static_cast<uint16_t>(rows), 0, static_cast<int16_t>(top), 0,
                                        screen->root_depth, static_cast<uint32_t>(data.size()), data.data());
    if (!Checked(c, cookie)) return Fail("cannot draw the picture");
  }
  xcb_free_gc(c, gc);

  state->window = xcb_generate_id(c);
  // Values must follow the order of the mask bits, lowest first. Override-redirect keeps a window
  // manager from moving or framing the window, so x and y hold exactly.
  uint32_t values[] = {state->pixmap, 1};
  auto cookie =
      xcb_create_window_checked(c, screen->root_depth, state->window, screen->root, static_cast<int16_t>(x),
                                static_cast<int16_t>(y), w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                                screen->root_visual, XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, values);
  if (!Checked(c, cookie)) return Fail("cannot create the window");
  xcb_map_window(c, state->window);
  // The map request is unchecked; this round trip waits for it and notices a lost connection.
  if (!Sync(c)) return Fail("the display went away");
  return std::unique_ptr<ShownPicture>(new ShownPicture(std::move(state)));
}

Result<void> ShownPicture::Move(int x, int y) {
  uint32_t values[] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y)};
  xcb_configure_window(state_->conn, state_->window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
  if (!Sync(state_->conn)) return Fail("the display went away");
  return {};
}

bool WaitUntilShown(const RgbaImage& picture, int x, int y) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    auto screen = CaptureScreen();
    if (screen) {
      bool same = true;
      bool any = false;
      for (int py = 0; py < picture.height && same; ++py) {
        int sy = y + py;
        if (sy < 0 || sy >= screen->height) continue;
        for (int px = 0; px < picture.width; ++px) {
          int sx = x + px;
          // Parts off the screen are skipped: with x = -10, the first ten columns are not
          // compared.
          if (sx < 0 || sx >= screen->width) continue;
          any = true;
          // Three bytes compare red, green and blue and leave alpha out.
          if (std::memcmp(screen->At(sx, sy), picture.At(px, py), 3) != 0) {
            same = false;
            break;
          }
        }
      }
      if (!any) return false;  // nothing of it is on the screen
      if (same) return true;
    }
    // Tested after a capture, so at least one is always tried; a failed capture is simply retried
    // until then.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace kv::platform::testing
