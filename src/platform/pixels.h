// The pixels of a cairo image surface (RGB24: 0x00RRGGBB words in native
// byte order) as 8-bit RGB, row after row, packed.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <vector>

namespace vanu::platform {

std::vector<std::uint8_t> rgbOf(cairo_surface_t* surface);

}  // namespace vanu::platform
