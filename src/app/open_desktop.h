// The desktop the process runs on, chosen by its command line. Called once
// at start-up, on the main thread.
#pragma once

#include <memory>
#include <string>

#include "app/command_line.h"
#include "platform/clock.h"
#include "platform/desktop.h"

namespace vanu::app {

// The simulated desktop of `--sim-desktop`, else the machine's own. The
// simulated desktop's logs of calls and events are off: nothing in the
// process reads them, and they would grow with every request. None, with
// the reason in `error`, when the scenario cannot be loaded.
std::unique_ptr<platform::Desktop> openDesktop(const CommandLine& line, platform::Clock& clock, std::string& error);

}  // namespace vanu::app
