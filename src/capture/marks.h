// Marked pictures: each element an agent can act on outlined on the
// window's picture, with its id on a label beside it, so that a model that
// looks at the picture can name what it sees. Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/screen_capture.h"

namespace vanu {

// A box in the picture's own pixels.
struct MarkBox {
  std::string id;
  int x = 0, y = 0, w = 0, h = 0;
};

// Ids are "n" and digits, drawn in a fixed pixel font: crisp at any size
// after JPEG, and no font needed on the machine. Each glyph is 7 rows of 5
// bits, the leftmost pixel in the highest bit.
inline constexpr int GLYPH_WIDTH = 5;
inline constexpr int GLYPH_HEIGHT = 7;
using Glyph = std::array<std::uint8_t, GLYPH_HEIGHT>;
// The glyph of `c`; null for a character the font does not have.
const Glyph* markGlyph(char c);

// The label's pixel size: glyph pixels are `scale` pixels square, with a
// margin of two of them around the text and one between characters.
int markScale(int pictureWidth);

// The colours: the outline, and the label's background and text.
inline constexpr std::array<std::uint8_t, 3> MARK_OUTLINE = {230, 0, 140};
inline constexpr std::array<std::uint8_t, 3> MARK_LABEL = {255, 222, 0};
inline constexpr std::array<std::uint8_t, 3> MARK_TEXT = {0, 0, 0};

// Outlines each box on `image` and labels it with its id, the label beside
// the box where it covers neither another label nor another element (above,
// below, to the left), else in the box's top-left corner. Returns the boxes
// that show in the picture, cut to its edges, in the order given.
std::vector<MarkBox> drawMarks(platform::Image& image, const std::vector<MarkBox>& boxes);

}  // namespace vanu
