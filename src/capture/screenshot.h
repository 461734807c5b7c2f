// A picture of one window, captured by itself (no desktop, no windows in
// front, no pointer), scaled down to a maximum width and sent as base64
// JPEG. The platform captures asynchronously; this turns it into one call
// with a time limit.
#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "core/fwd.h"
#include "platform/desktop.h"

namespace vanu {

struct PixelSize {
  int width = 0;
  int height = 0;
  bool operator==(const PixelSize&) const = default;
};

// The picture's size: the window's pixel size, scaled down to at most
// `maxWidth` pixels wide, never enlarged, 1 × 1 at the least.
PixelSize captureSize(const platform::Rect& frame, float pointPixelScale, std::int64_t maxWidth);

// Work queue. Blocks for up to 8 s while the capture runs. With `marks`,
// the window is first read as a snapshot (which becomes its latest, as if
// asked for) and each of its elements is outlined and labelled with its id;
// the reply's `marks` give the boxes in the picture's pixels.
nlohmann::json screenshot(Context& ctx, platform::WindowNumber windowId, std::int64_t maxWidth, bool marks = false);

}  // namespace vanu
