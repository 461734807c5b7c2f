// The handle of one element listed by a snapshot, kept for later actions.
#pragma once

#include <string>

#include "platform/value.h"

namespace vanu {

struct Cached {
  platform::Element el;
  std::string path;  // child positions from the window element, joined by "."
  // The window the element was read in; none where unknown.
  platform::Element window;
};

}  // namespace vanu
