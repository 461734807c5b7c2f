// Accessibility over AT-SPI2, spoken in the AX vocabulary the rest of the
// helper uses. The translation lives here and only here: the role table in
// atspi.cpp maps AT-SPI roles and states to AX roles and subroles, and
// `readAttribute` maps each AX attribute to the AT-SPI interface that
// answers it. Every call is bounded by the messaging timeout.
#pragma once

#include <memory>

#include "platform/accessibility.h"
#include "platform/linux/x11.h"

namespace vanu::platform::atspi {

// None when no accessibility bus answers.
std::unique_ptr<Accessibility> open(x11::Display& display);

}  // namespace vanu::platform::atspi
