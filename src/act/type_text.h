// Typing into fields: replaces a field's content with the requested text,
// in the background when the field takes it, else with the focus borrowed,
// else by setting the value; each way is confirmed by reading the field
// back. Steppers are stepped to the number instead. Runs inside perform.
#pragma once

#include <nlohmann/json.hpp>

#include "act/perform.h"

namespace vanu {

nlohmann::json typeText(Context& ctx, const ElementStep& step);

}  // namespace vanu
