// Draws a simulated window as pixels: a plain picture of its element frames
// and their texts, so that a person looking at a screenshot recognises the
// window. Pure function of its input; any thread.
#pragma once

#include <string>
#include <vector>

#include "platform/geometry.h"
#include "platform/screen_capture.h"

namespace vanu::platform::sim {

struct DrawnElement {
  Rect frame;  // screen points
  std::string role;
  std::string text;
  bool secure = false;  // drawn as dots, as a password field shows
  bool hasChildren = false;  // a button with children shows theirs instead of its title
};

struct DrawnWindow {
  Rect bounds;  // screen points
  std::string title;
  std::vector<DrawnElement> elements;  // back to front
};

// The window at `width` × `height` pixels, stretched to fill them.
Image renderWindow(const DrawnWindow& window, int width, int height);

}  // namespace vanu::platform::sim
