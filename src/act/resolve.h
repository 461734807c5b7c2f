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

// Whether `element` would find the element by walking `path` rather than
// by the cached id.
bool foundByPath(Context& ctx, platform::Pid pid, const std::optional<std::string>& id,
                 const std::optional<std::string>& path);

// Whether the element at `path` is still what the window's last listing
// showed there: the same role, name and context line in a fresh read of
// the window. A page may reuse an element for other content (a virtual
// grid's rows as it scrolls), so a path alone can come to name another
// row's button. True when the listing showed nothing at that path, or the
// window was never listed.
bool stillListedAt(Context& ctx, platform::Pid pid, platform::WindowNumber windowId, const std::string& path);


}  // namespace vanu
