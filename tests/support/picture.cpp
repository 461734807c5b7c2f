/*
 * Decodes a base64 JPEG to tightly packed RGB bytes and reads the text of the labels drawn on it.
 * A label starts as a connected patch of label colour: a flood fill finds its box, the box's size
 * gives the scale and the number of glyphs, and each glyph is compared with the table from
 * capture/marks.h. Colours are tested by thresholds, since JPEG does not keep exact values. The
 * pixel tests index without a bounds check, so their callers keep x and y inside the picture.
 */
#include "support/picture.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>

#include "capture/marks.h"

namespace vanu::test {

using vanu::GLYPH_HEIGHT;
using vanu::GLYPH_WIDTH;
using vanu::Glyph;
using vanu::markGlyph;

namespace {

// Each character adds six bits and a byte leaves once eight are there, so "/9j/" (63, 61, 35, 63)
// gives FF D8 FF. Padding or a foreign character ends the text, and what was decoded so far is
// returned.
std::vector<std::uint8_t> unbase64(const std::string& text) {
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const char* at = std::strchr(alphabet, c);
    if (c == '=' || !at) break;
    bits = (bits << 6) | static_cast<std::uint32_t>(at - alphabet);
    if ((count += 6) >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> count));
    }
  }
  return out;
}

bool isLabelColour(const Picture& p, int x, int y) {
  const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(p.width) + static_cast<size_t>(x)) * 3;
  return p.rgb[at] > 170 && p.rgb[at + 1] > 140 && p.rgb[at + 2] < 110;
}

// The character whose glyph is nearest to what the picture shows at this
// glyph's place; '?' when none is near.
char readGlyph(const Picture& p, int x0, int y0, int scale) {
  char best = '?';
  int fewest = 4;  // wrong pixels allowed, of 35
  for (char c : std::string("n0123456789")) {
    const Glyph& glyph = *markGlyph(c);
    int wrong = 0;
    for (int row = 0; row < GLYPH_HEIGHT; ++row)
      for (int column = 0; column < GLYPH_WIDTH; ++column) {
        const bool ink = glyph[static_cast<size_t>(row)] & (1 << (GLYPH_WIDTH - 1 - column));
        // Samples the middle of each scaled cell (offset 1 at scale 3), away from the edges that
        // JPEG blurs.
        const int x = x0 + column * scale + scale / 2, y = y0 + row * scale + scale / 2;
        wrong += ink != (p.brightness(x, y) < 300);
      }
    // Strictly fewer, so three wrong pixels still match, four do not, and a tie keeps the earlier
    // character.
    if (wrong < fewest) {
      fewest = wrong;
      best = c;
    }
  }
  return best;
}

}  // namespace

Picture decodeJpeg(const std::string& jpegBase64) {
  std::vector<std::uint8_t> jpeg = unbase64(jpegBase64);
  Picture d;
  tjhandle decoder = tjInitDecompress();
  int subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(decoder, jpeg.data(), jpeg.size(), &d.width, &d.height, &subsampling, &colorspace) == 0) {
    d.rgb.resize(static_cast<size_t>(d.width) * static_cast<size_t>(d.height) * 3);
    // Pitch 0 means rows without padding, which the index arithmetic on rgb relies on. A failed
    // decode also resets the size, so callers see width 0.
    if (tjDecompress2(decoder, jpeg.data(), jpeg.size(), d.rgb.data(), d.width, 0, d.height, TJPF_RGB, 0) != 0)
      d = {};
  }
  tjDestroy(decoder);
  return d;
}

bool isOutline(const Picture& p, int x, int y) {
  const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(p.width) + static_cast<size_t>(x)) * 3;
  return p.rgb[at] > 150 && p.rgb[at + 1] < 100 && p.rgb[at + 2] > 70;
}

std::vector<Label> readLabels(const Picture& p) {
  std::vector<Label> labels;
  std::vector<bool> seen(static_cast<size_t>(p.width) * static_cast<size_t>(p.height));
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      if (seen[static_cast<size_t>(y * p.width + x)] || !isLabelColour(p, x, y)) continue;
      Label l{x, y, x + 1, y + 1, ""};
      std::deque<std::pair<int, int>> queue{{x, y}};
      seen[static_cast<size_t>(y * p.width + x)] = true;
      while (!queue.empty()) {
        const auto [cx, cy] = queue.front();
        queue.pop_front();
        l.x0 = std::min(l.x0, cx), l.y0 = std::min(l.y0, cy), l.x1 = std::max(l.x1, cx + 1), l.y1 = std::max(l.y1, cy + 1);
        for (const auto& [nx, ny] : {std::pair{cx + 1, cy}, {cx - 1, cy}, {cx, cy + 1}, {cx, cy - 1}}) {
          if (nx < 0 || ny < 0 || nx >= p.width || ny >= p.height) continue;
          if (seen[static_cast<size_t>(ny * p.width + nx)] || !isLabelColour(p, nx, ny)) continue;
          // Marked when queued rather than when taken out, so no pixel enters the queue twice.
          seen[static_cast<size_t>(ny * p.width + nx)] = true;
          queue.emplace_back(nx, ny);
        }
      }
      if (l.y1 - l.y0 < 12) continue;  // a speck, not a label
      // A label is four cells taller than its glyphs: with glyphs 7 high, a box of 22 pixels gives
      // scale 2.
      const int scale = static_cast<int>(std::lround((l.y1 - l.y0) / double(GLYPH_HEIGHT + 4)));
      // Each glyph takes its width plus one cell, and the margins add three: with glyphs 5 wide at
      // scale 2, a box of 30 pixels gives (15 - 3) / 6 = 2 glyphs.
      const int count = static_cast<int>(std::lround(((l.x1 - l.x0) / double(scale) - 3) / (GLYPH_WIDTH + 1)));
      for (int i = 0; i < count; ++i)
        l.text += readGlyph(p, l.x0 + (2 + i * (GLYPH_WIDTH + 1)) * scale, l.y0 + 2 * scale, scale);
      labels.push_back(l);
    }
  return labels;
}

}  // namespace vanu::test
