// Shared by the X11 screen code: the pixel layout of a true-colour visual, read from the server's set-up
// data, and the conversion of one Z-pixmap row to and from RGBA.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <string>

#include "platform/result.h"

namespace kv::platform::x11 {

struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  int bits = 0;
};

struct PixelLayout {
  int depth = 0;
  int bits_per_pixel = 0;
  int scanline_pad = 0;
  bool msb_first = false;
  Channel red, green, blue;

  // Bytes of one row of `width` pixels, padded as the server pads them.
  std::size_t RowBytes(int width) const;
  // One row of Z-pixmap data (width pixels) into RGBA (alpha 255), and back.
  void ToRgba(const std::uint8_t* row, int width, std::uint8_t* rgba) const;
  void FromRgba(const std::uint8_t* rgba, int width, std::uint8_t* row) const;
};

// The layout of the default screen's root visual; fails for visuals that are not true or direct colour
// and for pixel sizes other than 16, 24 and 32 bits.
Result<PixelLayout> RootLayout(const xcb_setup_t* setup, const xcb_screen_t* screen);

// The screen numbered `number` of the connection, or nullptr.
const xcb_screen_t* ScreenOf(const xcb_setup_t* setup, int number);

// "X server: <what> (error <code>)".
std::string ErrorText(const char* what, const xcb_generic_error_t* error);

}  // namespace kv::platform::x11
