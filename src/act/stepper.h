// Stepping a number: a stepper cannot be typed into, only pressed up and
// down, so it is walked to the wanted value one step at a time, reading the
// value after every step. Runs inside perform on the work queue.
#pragma once

#include <string_view>

#include "core/fwd.h"
#include "platform/desktop.h"

namespace vanu {

// True when the stepper ends up showing the whole number in `text`.
bool stepTo(Context& ctx, const platform::Element& stepper, std::string_view text);

}  // namespace vanu
