// Test support: a screenshot reply's base64 JPEG decoded back to pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vanu::test {

struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  int brightness(int x, int y) const {
    const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
    return rgb[at] + rgb[at + 1] + rgb[at + 2];
  }
};

// Width and height 0 when the text is not a JPEG.
Picture decodeJpeg(const std::string& jpegBase64);

}  // namespace vanu::test
