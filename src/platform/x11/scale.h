// Scaling captured pixels to the picture's size, with cairo (pixman
// underneath) and a good filter. Pure; any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace vanu::platform::x11 {

// `pixels` are 32-bit 0x00RRGGBB words in native byte order (the X server's
// 24- and 32-bit depths), `width` × `height`, rows packed. Returns 8-bit RGB
// at `toWidth` × `toHeight`.
std::vector<std::uint8_t> scalePixels(const std::uint8_t* pixels, int width, int height, int toWidth, int toHeight);

}  // namespace vanu::platform::x11
