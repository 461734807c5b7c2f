// The snapshot command: a readable picture of one window, walking only the
// page in browser windows, retrying thin results, and keeping the listed
// elements' handles per process for later actions. Runs on `work`.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/cached.h"
#include "core/chart.h"
#include "core/fwd.h"
#include "platform/desktop.h"
#include "snapshot/walker.h"

namespace vanu {

// One read of a window: the snapshot's reply (or its failure) and the
// handles of the elements it lists, which the caller keeps or drops.
struct WindowReading {
  nlohmann::json reply;
  std::map<std::string, Cached> refs;
  // What identifies the chart the window showed; none on failure.
  std::optional<ChartIdentity> chart;
};

// The window's element and the bounds a walk of it uses: its own frame,
// else the window server's; none when the window is not found.
std::optional<std::pair<platform::Element, platform::Rect>> windowToWalk(Context& ctx, platform::Pid pid,
                                                                        platform::WindowNumber windowId);

// One walk of a window: of its page, where it has one (and, with
// `intoModal`, of a modal dialog open in the page instead), else of the
// whole window.
struct WalkedWindow {
  std::unique_ptr<Walker> walker;
  std::optional<platform::Element> page;  // the web area walked in
  std::optional<std::string> url;         // the page's address, when it has one
};
// With `find`, the walk reads further and lists only the controls whose
// name, value or context line holds the text (as whole words, case and
// spacing aside), up to the usual number.
WalkedWindow walkWindow(platform::Accessibility& ax, const platform::Element& window, const platform::Rect& bounds,
                        bool intoModal, const std::optional<std::string>& find = std::nullopt);

// Reads the window as the snapshot command does. With `retryThin`, a thin
// result (few elements, or a browser window without its page) is read
// again after a pause; a caller that polls passes false and reads again
// itself. Nothing is kept.
WindowReading readWindow(Context& ctx, platform::Pid pid, platform::WindowNumber windowId, bool retryThin,
                         const std::optional<std::string>& find = std::nullopt);

// The reply to "snapshot" for a window of `pid`; it becomes the process's
// latest snapshot, whose ids later actions name, and the window's listing
// that the next `changes` are counted from. With `changes`, the reply says
// what changed since the window's previous listing (none for the first).
// With `find`, it lists only the controls that hold the text, from the
// whole window (see walkWindow); their ids act as a snapshot's, and the
// next `changes` are still counted from the last full listing.
nlohmann::json snapshot(Context& ctx, platform::Pid pid, platform::WindowNumber windowId, bool changes = false,
                        const std::optional<std::string>& find = std::nullopt);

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
