// Choosing from lists: sets a pop-up menu, combo box or menu button to the
// named choice (or presses a radio button, check box or menu item), trying
// the cheap ways first and confirming by reading the control back. Runs
// inside perform.
#pragma once

#include <nlohmann/json.hpp>

#include "ax/matching.h"
#include "act/perform.h"

namespace vanu {

// The items of a list at or below `element`, depth first, at most 7 levels
// down: menu items and list-box options everywhere, static texts below the
// top level.
OptionList findMenuItems(platform::Accessibility& ax, const platform::Element& element, int depth = 0);

nlohmann::json chooseFromList(Context& ctx, const ElementStep& step);

}  // namespace vanu
