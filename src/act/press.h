// Pressing a control, confirmed where its state can be read back. Some
// toolkits accept a press through accessibility and do nothing with it, so
// a radio button must read as on afterwards and a check box or switch must
// show another value; a press that did not take falls back to a real click,
// and one that still did not take is answered as a failure instead of ok.
// Controls without such a state (buttons, menu items, links) are trusted as
// before. Runs inside perform.
#pragma once

#include <nlohmann/json.hpp>

#include "act/perform.h"

namespace vanu {

// "click" on the element: through "AXPress" when `offersPress`, else (or
// when the press failed or did not take) a real click at its centre.
nlohmann::json pressControl(Context& ctx, const ElementStep& step, bool offersPress);

}  // namespace vanu
