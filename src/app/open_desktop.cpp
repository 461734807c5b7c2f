/*
 * Opens the machine's own desktop unless the command line names a scenario to load; a failed load
 * passes through as null, skipping the logging call.
 */
#include "app/open_desktop.h"

#include "platform/system/system_desktop.h"
#include "platform/sim/sim_desktop.h"

namespace vanu::app {

std::unique_ptr<platform::Desktop> openDesktop(const CommandLine& line, platform::Clock& clock, std::string& error) {
  if (!line.simDesktop) return platform::newSystemDesktop(clock);
  auto simulated = platform::loadSimulatedDesktop(*line.simDesktop, clock, error);
  if (simulated) simulated->setCallLogging(false);
  return simulated;
}

}  // namespace vanu::app
