// The waitFor command: waits, reading the window again and again, until a
// condition on it holds. It waits on a lane of its own and hands each read
// to the work queue, so that other requests run between its reads.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/fwd.h"
#include "platform/desktop.h"

namespace vanu {

// What to wait for; every condition given must hold at once.
struct Until {
  // An element of that name (of that role, holding that value, when given)
  // is listed; without role or value, a line of the window's text that
  // holds the name as a phrase counts too. With `gone`: nothing matches.
  std::optional<std::string> name;
  std::optional<std::string> role;
  std::optional<std::string> value;
  bool gone = false;
  std::optional<std::string> title;  // the window's title holds this text
  bool closed = false;               // the window is gone

  // The conditions of a request's `until`, or why there are none usable.
  static std::optional<Until> from(const nlohmann::json& until, std::string& error);
};

inline constexpr std::chrono::milliseconds DEFAULT_WAIT{10000};
inline constexpr std::chrono::milliseconds LONGEST_WAIT{30000};

// Waits up to `timeout` for `until` on the window. The answer: ok with
// `elapsedMs` (and the matching element, as a snapshot lists it, whose read
// then becomes the process's latest snapshot), "timeout", or the failure
// that ends the wait early ("window-not-found" for a window that closed
// while something in it was awaited).
nlohmann::json waitFor(Context& ctx, platform::Pid pid, platform::WindowNumber windowId, const Until& until,
                       std::chrono::milliseconds timeout);

}  // namespace vanu
