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

// A label of a marked picture, found by its colour, and its text read back
// glyph by glyph ('?' for a glyph that matches none).
struct Label {
  int x0, y0, x1, y1;
  std::string text;
};
std::vector<Label> readLabels(const Picture& picture);
// Whether the pixel has the colour of a mark's outline.
bool isOutline(const Picture& picture, int x, int y);

}  // namespace vanu::test
