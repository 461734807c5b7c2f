// The workspace: running applications, the frontmost one, activation and
// opening an application. Any thread; calls are synchronous except
// openApplication, whose completion runs on a queue of the backend's.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/value.h"

namespace vanu::platform {

enum ActivationPolicy : int { regular = 0, accessory = 1, prohibited = 2 };

// A running application as the workspace describes it at the time of the
// lookup.
struct RunningApplication {
  Pid pid = 0;
  std::optional<std::string> bundleIdentifier;
  std::optional<std::string> localizedName;
  int activationPolicy = ActivationPolicy::regular;
  std::optional<std::string> bundleURL;
};

class Workspace {
 public:
  Workspace() = default;
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
  virtual ~Workspace() = default;

  // The application in front; none when there is none.
  virtual std::optional<RunningApplication> frontmostApplication() = 0;
  // None when no such process runs as an application.
  virtual std::optional<RunningApplication> runningApplication(Pid pid) = 0;
  // Asks the application to come to the front; true when the request was
  // accepted (not that it has arrived).
  virtual bool activate(Pid pid) = 0;
  // Opens the application at `bundleURL`; `completion` runs once, on a
  // backend queue, whatever the outcome.
  virtual void openApplication(const std::string& bundleURL, bool activates, bool addsToRecentItems,
                               std::function<void()> completion) = 0;
};

}  // namespace vanu::platform
