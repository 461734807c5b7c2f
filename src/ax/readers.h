// Small readers of accessibility elements, and the two formatters every
// reply uses. A platform failure becomes an absent value, an empty list or
// 0, never an error. Stateless; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/desktop.h"

namespace vanu {

using platform::Accessibility;
using platform::Element;
using platform::Pid;
using platform::Rect;
using platform::Value;

// The attribute's value; absent unless the read succeeds with a value.
std::optional<Value> attr(Accessibility& ax, const Element& element, std::string_view name);
// The attribute as text: a plain string, or an attributed string's
// characters; absent for any other kind of value (numbers included).
std::optional<std::string> str(Accessibility& ax, const Element& element, std::string_view name);
// Whether the attribute reads as the boolean true ("AXExpanded", "AXModal").
bool isTrue(Accessibility& ax, const Element& element, std::string_view name);
// "AXChildren" when it is a list of elements; otherwise empty.
std::vector<Element> children(Accessibility& ax, const Element& element);
// The action names; empty when the call fails.
std::vector<std::string> actions(Accessibility& ax, const Element& element);
// "AXPosition" and "AXSize" as a rectangle; absent when either is missing
// or not a geometry value. A geometry value of the other kind leaves its half
// at zero.
std::optional<Rect> frameOf(Accessibility& ax, const Element& element);
// The owning process; 0 when the platform cannot tell.
Pid pidOf(Accessibility& ax, const Element& element);
// True for a password field, by role or subrole.
bool isSecure(Accessibility& ax, const Element& element);
// The application's bundle identifier; absent without such a process or
// identifier.
std::optional<std::string> bundleId(platform::Workspace& workspace, Pid pid);
// The process of the application with the keyboard focus.
std::optional<Pid> frontmostPid(platform::Desktop& desktop);

// A rectangle on the wire: x, y, w, h, each rounded half away from zero.
nlohmann::json rectJSON(const Rect& rect);


// The element's "AXParent" when it is an element.
std::optional<Element> parentOf(Accessibility& ax, const Element& element);

}  // namespace vanu
