// A desktop with no windows, no applications and no consents: what the
// helper sees where no display can be reached, and what a backend answers
// for the services it does not offer.
#pragma once

#include <memory>

#include "platform/desktop.h"

namespace vanu::platform {

std::unique_ptr<Desktop> newEmptyDesktop();

}  // namespace vanu::platform
