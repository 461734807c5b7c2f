// How a simulated text field takes key presses: typed text replaces the
// selection (or goes at the end), Delete removes the selection or the last
// character, Command-A selects everything, shift-Return breaks the line.
// Pure; the simulated desktop calls it under its lock.
#pragma once

#include <optional>
#include <string>

#include "platform/value.h"
#include "platform/window_server.h"

namespace vanu::platform::sim {

struct EditState {
  std::string text;
  std::optional<Range> selection;  // in UTF-16 units
};

// Applies one key press; key releases and other keys change nothing.
void applyKeyDown(EditState& state, const Event& event);

}  // namespace vanu::platform::sim
