// The snapshot command: a readable picture of one window, walking only the
// page in browser windows, retrying thin results, and keeping the listed
// elements' handles per process for later actions. Runs on `work`.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/fwd.h"
#include "platform/desktop.h"

namespace vanu {

// The reply to "snapshot" for a window of `pid`.
nlohmann::json snapshot(Context& ctx, platform::Pid pid, platform::WindowNumber windowId);

// The largest web area within 14 levels below `window`, with its path;
// absent when there is none. Of equal ones, the first breadth first.
// Where the service cannot search for web areas itself, the tree is
// searched breadth first, at most 1500 elements looked at
// (`searchWebArea`).
std::optional<std::pair<platform::Element, std::vector<int>>> findWebArea(platform::Accessibility& ax,
                                                                          const platform::Element& window);
std::optional<std::pair<platform::Element, std::vector<int>>> searchWebArea(platform::Accessibility& ax,
                                                                            const platform::Element& window);

}  // namespace vanu
