// The entries of lists: which one fits a wanted text, whether a control
// shows it, whether its list is open, and choosing one as a person would,
// with the list's keys or a click. Shared by the ways of choosing; runs
// inside perform.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ax/matching.h"
#include "act/perform.h"

namespace vanu {

// The option that best fits `text`, with its label; none when the fit is
// doubtful.
std::optional<std::pair<std::string, platform::Element>> bestOption(const OptionList& items, std::string_view text);
// The text a control shows ("AXValue"); "" when none.
std::string shown(platform::Accessibility& ax, const platform::Element& e);
// Whether the control shows that choice itself: the whole label, not a
// phrase of it.
bool showsChoice(platform::Accessibility& ax, const platform::Element& e, const std::string& label);
// Whether the list of `items` belonging to the step's control is open.
bool listOpen(Context& ctx, const ElementStep& step, const OptionList& items);
// Closes the list of `items` when it was left open.
void closeList(Context& ctx, const ElementStep& step, const OptionList& items);
// Chooses the entry at `index` of the open list with its keys; false when
// the list is not open in a pop-up of the application in front.
bool chooseByKeys(Context& ctx, const ElementStep& step, const OptionList& items, size_t index);
// Clicks an entry of the open list; false when it could not be clicked, or
// something else lies at its centre. With `overPage`, the entry belongs to
// a list drawn over a page, and plain page content found beneath it does
// not count as something else.
bool clickEntry(Context& ctx, const ElementStep& step, const platform::Element& entry, bool overPage = false);

}  // namespace vanu
