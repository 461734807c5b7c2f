// The choices a pop-up button or combo box offers, read from its current
// accessibility subtree without opening it. Stateless; any thread.
#pragma once

#include <string>
#include <vector>

#include "platform/accessibility.h"

namespace vanu {

inline constexpr size_t MAX_OPTIONS = 30;

// At most 30 labels of at most 100 characters, in the control's child order.
std::vector<std::string> options(platform::Accessibility& ax, const platform::Element& control);

}  // namespace vanu
