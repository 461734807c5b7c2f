// JPEG encoding of captured pixels (libjpeg-turbo).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/screen_capture.h"

namespace vanu {

// The quality that matches a compression factor of 0.6.
inline constexpr int JPEG_QUALITY = 60;

// None when the encoder gives no data (an empty or inconsistent image).
std::optional<std::vector<std::uint8_t>> encodeJpeg(const platform::Image& image, int quality = JPEG_QUALITY);

}  // namespace vanu
