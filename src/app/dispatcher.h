// The command dispatcher: answers every request the reader does not route
// elsewhere. Runs on the `work` queue only, one request at a time.
#pragma once

#include <nlohmann/json.hpp>

#include "core/fwd.h"

namespace vanu {

// Returns the reply to `request`, without `id`.
nlohmann::json handle(Context& ctx, const nlohmann::json& request);

}  // namespace vanu
