/*
 * Copies a cairo image surface into a packed RGB buffer, dropping each pixel's unused top byte and
 * any padding at the end of a row.
 */
#include "platform/pixels.h"

#include <cstring>

namespace vanu::platform {

std::vector<std::uint8_t> rgbOf(cairo_surface_t* surface) {
  cairo_surface_flush(surface);
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  std::vector<std::uint8_t> rgb(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  std::uint8_t* out = rgb.data();
  for (int y = 0; y < height; ++y) {
    const unsigned char* row = data + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      std::uint32_t pixel;
      // Reading a whole native word makes the shifts below independent of byte order: 0x00336699
      // gives 0x33, 0x66, 0x99.
      std::memcpy(&pixel, row + x * 4, 4);
      *out++ = static_cast<std::uint8_t>(pixel >> 16);
      *out++ = static_cast<std::uint8_t>(pixel >> 8);
      *out++ = static_cast<std::uint8_t>(pixel);
    }
  }
  return rgb;
}

}  // namespace vanu::platform
