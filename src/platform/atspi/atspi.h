// Accessibility over AT-SPI2, spoken in the AX vocabulary the rest of the
// helper uses. The translation lives in this backend and only here:
// atspi_roles.cpp maps AT-SPI roles, states and action names to AX roles,
// subroles and actions; atspi_attributes.cpp answers each AX attribute from
// the AT-SPI interfaces; atspi_actions.cpp does each AX action. Every call
// is bounded by the messaging timeout.
#pragma once

#include <memory>

#include "platform/accessibility.h"
#include "platform/linux/top_levels.h"

namespace vanu::platform::atspi {

// None when no accessibility bus answers.
std::unique_ptr<Accessibility> open(TopLevels& windows);

}  // namespace vanu::platform::atspi
