// The one way a face hands a request to the helper's queues: the line
// protocol's reader and the MCP face both route through it, and neither
// needs to know which queue answers what. Any thread may route.
#pragma once

#include <nlohmann/json.hpp>

#include "platform/budget.h"

namespace vanu {

// How long one request may wait on other applications, counted from the
// moment it starts: a request that reads or acts on a window answers by
// then whatever the window's application does.
inline constexpr std::chrono::milliseconds REQUEST_DEADLINE{10000};

class Router {
 public:
  Router() = default;
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;
  virtual ~Router() = default;

  // Hands `request` to the queue that answers it; its reply comes back on
  // the context's channel. Raising `cancelled` before it starts means it
  // never starts (it answers "cancelled"); raising it while it runs stops
  // it at its next safe step.
  virtual void route(nlohmann::json request, platform::CancelFlag cancelled = nullptr) = 0;
};

}  // namespace vanu
