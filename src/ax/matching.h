// Text matching: whether an element already shows the wanted text, and
// which of a list's choices fits it best. Both lean towards no answer
// rather than a doubtful one. Pure functions on ICU, apart from the one
// attribute read of valueMatches; any thread.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ax/text.h"
#include "platform/accessibility.h"

namespace vanu {

// Ordered (label, element) pairs; ties go to the earlier one.
using OptionList = std::vector<std::pair<std::string, platform::Element>>;

// `clean(text, 100000)` in full lower case, independent of locale.
std::string normalized(std::string_view text);
// True when `needle` stands in `hay` as a whole phrase: bounded on each
// side by the text's edge or a character that is neither letter nor number.
bool holds(std::string_view hay, std::string_view needle);
// The option that best fits `text`, or none when the fit is doubtful.
std::optional<platform::Element> bestMatch(const OptionList& options, std::string_view text);
// True when the element's value already matches `text`.
bool valueMatches(platform::Accessibility& ax, const platform::Element& element, std::string_view text);

// True when two texts are canonically equivalent.
bool canonicallyEqual(std::string_view a, std::string_view b);
// The words of a text: maximal runs of characters whose first code point is
// alphabetic or numeric.
std::vector<std::string> words(std::string_view text);

}  // namespace vanu
