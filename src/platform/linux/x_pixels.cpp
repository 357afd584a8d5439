// Pixel layouts of true-colour X visuals.
#include "platform/linux/x_pixels.h"

#include <bit>

namespace kv::platform::x11 {
namespace {

// Converts rows of pixels between the X server's packed format and RGBA bytes. RootLayout finds
// the pixel size, padding, byte order and colour masks of the root visual, and ChannelOf turns
// each mask into a shift and a width. ToRgba and FromRgba then assemble or split each pixel byte
// by byte, so the host's own byte order plays no part, and scale the channels through Expand and
// Reduce.
Channel ChannelOf(std::uint32_t mask) {
  Channel c;
  c.mask = mask;
  // countr_zero of 0 would give 32, an invalid shift for a 32-bit value; an empty mask keeps bits
  // 0, which Expand and Reduce answer with 0.
  if (mask == 0) return c;
  c.shift = std::countr_zero(mask);
  // The bit count serves as the field's width, which holds for masks of adjacent bits: 0xF800
  // gives shift 11 and 5 bits.
  c.bits = std::popcount(mask);
  return c;
}

std::uint8_t Expand(std::uint32_t pixel, const Channel& c) {
  if (c.bits == 0) return 0;
  std::uint32_t v = (pixel & c.mask) >> c.shift;
  if (c.bits == 8) return static_cast<std::uint8_t>(v);
  std::uint32_t max = (1u << c.bits) - 1;
  // Scales to 0..255 with rounding; half of max is added before the division. A 5-bit 16 gives
  // (4080 + 15) / 31 = 132.
  return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
}

std::uint32_t Reduce(std::uint8_t v, const Channel& c) {
  if (c.bits == 0) return 0;
  std::uint32_t max = (1u << c.bits) - 1;
  // The inverse with the same rounding: 132 goes back to (4092 + 127) / 255 = 16 in 5 bits.
  std::uint32_t scaled = c.bits == 8 ? v : (static_cast<std::uint32_t>(v) * max + 127) / 255;
  return (scaled << c.shift) & c.mask;
}

}  // namespace

std::size_t PixelLayout::RowBytes(int width) const {
  std::size_t bits = static_cast<std::size_t>(width) * bits_per_pixel;
  std::size_t pad = scanline_pad > 0 ? static_cast<std::size_t>(scanline_pad) : 8;
  // Rounds up to whole pad units, then to bytes: 3 pixels of 24 bits with a pad of 32 are 72 bits,
  // padded to 96, so 12 bytes.
  return (bits + pad - 1) / pad * pad / 8;
}

void PixelLayout::ToRgba(const std::uint8_t* row, int width, std::uint8_t* rgba) const {
  int bytes = bits_per_pixel / 8;
  for (int x = 0; x < width; ++x, row += bytes, rgba += 4) {
    std::uint32_t p = 0;
    for (int i = 0; i < bytes; ++i) {
      int shift = msb_first ? (bytes - 1 - i) * 8 : i * 8;
      p |= static_cast<std::uint32_t>(row[i]) << shift;
    }
    rgba[0] = Expand(p, red);
    rgba[1] = Expand(p, green);
    rgba[2] = Expand(p, blue);
    rgba[3] = 255;
  }
}

void PixelLayout::FromRgba(const std::uint8_t* rgba, int width, std::uint8_t* row) const {
  int bytes = bits_per_pixel / 8;
  for (int x = 0; x < width; ++x, row += bytes, rgba += 4) {
    // Alpha is dropped, and pixel bits outside the three masks stay 0. Padding after the last
    // pixel is not written.
    std::uint32_t p = Reduce(rgba[0], red) | Reduce(rgba[1], green) | Reduce(rgba[2], blue);
    for (int i = 0; i < bytes; ++i) {
      int shift = msb_first ? (bytes - 1 - i) * 8 : i * 8;
      row[i] = static_cast<std::uint8_t>(p >> shift);
    }
  }
}

const xcb_screen_t* ScreenOf(const xcb_setup_t* setup, int number) {
  auto it = xcb_setup_roots_iterator(setup);
  for (int i = 0; it.rem > 0; ++i, xcb_screen_next(&it)) {
    if (i == number) return it.data;
  }
  return nullptr;
}

Result<PixelLayout> RootLayout(const xcb_setup_t* setup, const xcb_screen_t* screen) {
  PixelLayout layout;
  layout.depth = screen->root_depth;
  layout.msb_first = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
  // Without a format for the root depth, bits_per_pixel stays 0 and the size check below refuses
  // it.
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem > 0; xcb_format_next(&f)) {
    if (f.data->depth != screen->root_depth) continue;
    layout.bits_per_pixel = f.data->bits_per_pixel;
    layout.scanline_pad = f.data->scanline_pad;
  }
  if (layout.bits_per_pixel != 16 && layout.bits_per_pixel != 24 && layout.bits_per_pixel != 32) {
    return Fail("X server: unsupported pixel size of " + std::to_string(layout.bits_per_pixel) + " bits");
  }
  const xcb_visualtype_t* visual = nullptr;
  // The break below leaves only the inner loop; the test of `visual` here ends the outer one.
  for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem > 0 && !visual; xcb_depth_next(&d)) {
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
      if (v.data->visual_id == screen->root_visual) {
        visual = v.data;
        break;
      }
    }
  }
  if (!visual) return Fail("X server: the root visual is not listed");
  if (visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR && visual->_class != XCB_VISUAL_CLASS_DIRECT_COLOR) {
    return Fail("X server: the root visual is not a true-colour visual");
  }
  layout.red = ChannelOf(visual->red_mask);
  layout.green = ChannelOf(visual->green_mask);
  layout.blue = ChannelOf(visual->blue_mask);
  return layout;
}

std::string ErrorText(const char* what, const xcb_generic_error_t* error) {
  std::string text = std::string("X server: ") + what;
  if (error) text += " (error " + std::to_string(error->error_code) + ")";
  return text;
}

}  // namespace kv::platform::x11
