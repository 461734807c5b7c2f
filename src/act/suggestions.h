// Choosing in a suggestion box: a text box whose suggestions appear in a
// list it controls as one types (the combobox pattern of web pages). The
// choice is typed, the suggestions waited for, the best of them chosen by
// its own action or a click on it, and only a value chosen counts: the box
// then shows the suggestion and its list has closed. A failed choice puts
// back what the box held. Runs inside perform.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "ax/matching.h"
#include "act/perform.h"

namespace vanu {

// The suggestions a box offers now: the entries of the lists it controls
// ("AXLinkedUIElements").
OptionList suggestionsOf(platform::Accessibility& ax, const platform::Element& box);

// The reply to choosing `step.text` in the suggestion box `step.element`.
nlohmann::json chooseSuggestion(Context& ctx, const ElementStep& step);

}  // namespace vanu
