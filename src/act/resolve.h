// Element resolution: the element a request names by its snapshot id and/or
// path, found again. Runs on the work queue, which alone touches
// `lastSnapshot`.
#pragma once

#include <optional>
#include <string>

#include "core/fwd.h"
#include "platform/desktop.h"

namespace vanu {

// The cached element of `id` when its path matches (or none is given) and
// it is still part of its window's tree; otherwise the element reached by
// walking `path` from the window element.
std::optional<platform::Element> element(Context& ctx, platform::Pid pid, platform::WindowNumber windowId,
                                         const std::optional<std::string>& id,
                                         const std::optional<std::string>& path);


}  // namespace vanu
