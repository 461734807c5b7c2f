// One desktop: the set of platform services the helper runs against. The
// helper picks a backend once at start-up; everything else sees only these
// interfaces.
#pragma once

#include <memory>
#include <string>

#include "platform/accessibility.h"
#include "platform/clock.h"
#include "platform/screen_capture.h"
#include "platform/speech.h"
#include "platform/window_server.h"
#include "platform/workspace.h"

namespace vanu::platform {

class Desktop {
 public:
  Desktop() = default;
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;
  virtual ~Desktop() = default;

  virtual Accessibility& accessibility() = 0;
  virtual WindowServer& windowServer() = 0;
  virtual Workspace& workspace() = 0;
  virtual ScreenCapture& screenCapture() = 0;
  virtual Speech& speech() = 0;
};

}  // namespace vanu::platform
