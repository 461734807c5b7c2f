// The static texts inside an element, for naming a control that carries no
// title of its own. Stateless; any thread.
#pragma once

#include <string>
#include <vector>

#include "platform/accessibility.h"

namespace vanu {

// Appends to `texts` the tidied static texts at or below `element`, depth
// first, down to 4 levels, the first 30 children of each element, until
// more than 12 are held (so at most 13).
void staticTexts(platform::Accessibility& ax, const platform::Element& element, int depth,
                 std::vector<std::string>& texts);

}  // namespace vanu
