// A simulated desktop: every platform service answered from an in-memory
// model loaded from a JSON scenario (docs/sim-desktop.md). Tests and the demo
// run the helper against it. Besides the services it keeps a log of every
// platform call and of every posted event, so that tests can check what was
// and was not asked. All of it may be used from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/desktop.h"

namespace vanu::platform {

// An event the helper posted, with where it went.
struct PostedEvent {
  Event event;
  std::optional<Pid> targetPid;  // none: the hardware stream
};

class SimulatedDesktop : public Desktop {
 public:
  // Every platform call so far, one line each, such as
  // "copyAttributeValue save AXRole" (elements by their scenario id).
  virtual std::vector<std::string> calls() = 0;
  virtual void clearCalls() = 0;
  // Switches both logs, the calls and the posted events; they are on from
  // the start. The binary and the benchmarks, which never read them, turn
  // them off, or they would grow with every request.
  virtual void setCallLogging(bool on) = 0;
  virtual std::vector<PostedEvent> postedEvents() = 0;

  // The element with this scenario id; an empty element when there is none.
  virtual Element element(const std::string& id) = 0;
  // The scenario id of an element ("app:<pid>" for an application element,
  // "system" for the system-wide one).
  virtual std::string idOf(const Element& element) = 0;
  // The current value of an attribute of a node, as the service would give it.
  virtual std::optional<Value> attribute(const std::string& id, const std::string& attribute) = 0;
  virtual std::optional<Pid> frontmostPid() = 0;
  virtual std::optional<Point> cursor() = 0;

  // Delivers a person's press to the event tap, as the hardware would.
  virtual void injectPersonInput(const Event& event) = 0;
  // The system switches the event taps off, as it does after a slow callback.
  virtual void switchTapsOff() = 0;
};

// Builds a simulated desktop from a scenario; none when the scenario is
// malformed, with the reason in `error`. The clock times its delays.
std::unique_ptr<SimulatedDesktop> newSimulatedDesktop(const nlohmann::json& scenario, Clock& clock,
                                                      std::string& error);
// The same from a scenario file.
std::unique_ptr<SimulatedDesktop> loadSimulatedDesktop(const std::string& path, Clock& clock, std::string& error);

}  // namespace vanu::platform
