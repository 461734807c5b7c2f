#include "capture/marks.h"

#include <algorithm>

namespace vanu {

using platform::Image;

namespace {

constexpr Glyph DIGITS[10] = {
    {0b01110, 0b10001, 0b10011, 0b10101, 0b11001, 0b10001, 0b01110},  // 0
    {0b00100, 0b01100, 0b00100, 0b00100, 0b00100, 0b00100, 0b01110},  // 1
    {0b01110, 0b10001, 0b00001, 0b00010, 0b00100, 0b01000, 0b11111},  // 2
    {0b11111, 0b00010, 0b00100, 0b00010, 0b00001, 0b10001, 0b01110},  // 3
    {0b00010, 0b00110, 0b01010, 0b10010, 0b11111, 0b00010, 0b00010},  // 4
    {0b11111, 0b10000, 0b11110, 0b00001, 0b00001, 0b10001, 0b01110},  // 5
    {0b00110, 0b01000, 0b10000, 0b11110, 0b10001, 0b10001, 0b01110},  // 6
    {0b11111, 0b00001, 0b00010, 0b00100, 0b01000, 0b01000, 0b01000},  // 7
    {0b01110, 0b10001, 0b10001, 0b01110, 0b10001, 0b10001, 0b01110},  // 8
    {0b01110, 0b10001, 0b10001, 0b01111, 0b00001, 0b00010, 0b01100},  // 9
};
constexpr Glyph LETTER_N = {0b00000, 0b00000, 0b10110, 0b11001, 0b10001, 0b10001, 0b10001};

struct Area {
  int x0, y0, x1, y1;  // half-open
  bool overlaps(const Area& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
  bool inside(const Image& image) const { return x0 >= 0 && y0 >= 0 && x1 <= image.width && y1 <= image.height; }
};

void fill(Image& image, Area a, const std::array<std::uint8_t, 3>& colour) {
  a.x0 = std::max(a.x0, 0);
  a.y0 = std::max(a.y0, 0);
  a.x1 = std::min(a.x1, image.width);
  a.y1 = std::min(a.y1, image.height);
  for (int y = a.y0; y < a.y1; ++y)
    for (int x = a.x0; x < a.x1; ++x) {
      const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(image.width) + static_cast<size_t>(x)) * 3;
      std::copy(colour.begin(), colour.end(), image.rgb.begin() + static_cast<std::ptrdiff_t>(at));
    }
}

void outline(Image& image, const Area& a, int thickness) {
  fill(image, {a.x0, a.y0, a.x1, a.y0 + thickness}, MARK_OUTLINE);
  fill(image, {a.x0, a.y1 - thickness, a.x1, a.y1}, MARK_OUTLINE);
  fill(image, {a.x0, a.y0, a.x0 + thickness, a.y1}, MARK_OUTLINE);
  fill(image, {a.x1 - thickness, a.y0, a.x1, a.y1}, MARK_OUTLINE);
}

void label(Image& image, const Area& at, const std::string& text, int scale) {
  fill(image, at, MARK_LABEL);
  int x = at.x0 + 2 * scale;
  for (char c : text) {
    if (const Glyph* glyph = markGlyph(c))
      for (int row = 0; row < GLYPH_HEIGHT; ++row)
        for (int column = 0; column < GLYPH_WIDTH; ++column)
          if ((*glyph)[static_cast<size_t>(row)] & (1 << (GLYPH_WIDTH - 1 - column)))
            fill(image,
                 {x + column * scale, at.y0 + (2 + row) * scale, x + (column + 1) * scale,
                  at.y0 + (3 + row) * scale},
                 MARK_TEXT);
    x += (GLYPH_WIDTH + 1) * scale;
  }
}

}  // namespace

const Glyph* markGlyph(char c) {
  if (c >= '0' && c <= '9') return &DIGITS[c - '0'];
  if (c == 'n') return &LETTER_N;
  return nullptr;
}

int markScale(int pictureWidth) { return std::clamp(pictureWidth / 400, 2, 3); }

std::vector<MarkBox> drawMarks(Image& image, const std::vector<MarkBox>& boxes) {
  const int scale = markScale(image.width);
  const Area picture{0, 0, image.width, image.height};
  std::vector<MarkBox> shown;
  std::vector<Area> areas;
  for (const MarkBox& box : boxes) {
    const Area area{box.x, box.y, box.x + box.w, box.y + box.h};
    if (box.w <= 0 || box.h <= 0 || !area.overlaps(picture)) continue;
    const Area cut{std::max(area.x0, 0), std::max(area.y0, 0), std::min(area.x1, image.width),
                   std::min(area.y1, image.height)};
    shown.push_back({box.id, cut.x0, cut.y0, cut.x1 - cut.x0, cut.y1 - cut.y0});
    areas.push_back(cut);
  }
  for (const Area& area : areas) outline(image, area, std::max(1, scale));

  // Labels go on top of every outline; each looks for a place of its own.
  std::vector<Area> labels;
  for (size_t i = 0; i < shown.size(); ++i) {
    const Area& box = areas[i];
    const int width = (static_cast<int>(shown[i].id.size()) * (GLYPH_WIDTH + 1) + 3) * scale;
    const int height = (GLYPH_HEIGHT + 4) * scale;
    const Area candidates[] = {
        {box.x0, box.y0 - height, box.x0 + width, box.y0},  // above
        {box.x0, box.y1, box.x0 + width, box.y1 + height},  // below
        // To the left last: that is where a field's own label usually is.
        {box.x0 - width, box.y0, box.x0, box.y0 + height},
    };
    Area place{box.x0, box.y0, box.x0 + width, box.y0 + height};  // in the corner
    for (const Area& candidate : candidates) {
      bool free = candidate.inside(image);
      for (size_t j = 0; free && j < areas.size(); ++j) free = j == i || !candidate.overlaps(areas[j]);
      for (const Area& taken : labels) free = free && !candidate.overlaps(taken);
      if (free) {
        place = candidate;
        break;
      }
    }
    labels.push_back(place);
    label(image, place, shown[i].id, scale);
  }
  return shown;
}

}  // namespace vanu
