// Demonstration recording: the person's clicks and keystrokes in the
// recorded application, described as the controls they touched (role, name,
// surrounding row or group, checked state) and sent as "rec" events. Never
// a password field, never the characters typed. Runs on `recQueue`.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/fwd.h"
#include "platform/desktop.h"

namespace vanu {

void recordClick(Context& ctx, platform::Point point);
void recordKey(Context& ctx, std::uint16_t code, bool typed);

// The nearest control at or above an element, with its wire role; none for
// anything in or below a password field.
std::optional<std::pair<platform::Element, std::string>> recControl(Context& ctx, const platform::Element& element);
nlohmann::json describe(Context& ctx, const platform::Element& element, const std::string& role);
std::string recName(Context& ctx, const platform::Element& element);
std::string recContext(Context& ctx, const platform::Element& element, const std::string& name);

}  // namespace vanu
