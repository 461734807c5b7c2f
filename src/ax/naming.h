// The name a control goes by, the same in a snapshot and in a recording:
// its title, else its description, else the text of the element that
// labels it, else its placeholder; cleaned and cut to NAME_LIMIT
// characters. Empty when none of them says anything.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/accessibility.h"

namespace vanu {

inline constexpr int NAME_LIMIT = 120;

// Reads one of the control's own attributes ("AXTitle", "AXDescription",
// "AXPlaceholderValue") as text; the snapshot answers from what it fetched
// already, a recording asks the element.
using OwnText = std::function<std::optional<std::string>(std::string_view attribute)>;

// The sources are read in order and only until one names the control.
std::string controlName(platform::Accessibility& ax, const platform::Element& element, const OwnText& own);

}  // namespace vanu
