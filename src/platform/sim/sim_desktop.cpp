// The simulated desktop: one World and the five services over it, and the
// hooks tests use to look inside. Scenario parsing lives in scenario.cpp.
#include "platform/sim/sim_desktop.h"

#include <fstream>

#include "platform/sim/services.h"

namespace vanu::platform {

namespace {

using sim::Node;

class SimDesktop final : public SimulatedDesktop {
 public:
  // Members are built in declaration order, so world_ exists before the first service takes a
  // reference to it. Keep world_ declared above the services, since C++ destroys members in
  // reverse and the order of this list has no say in either.
  SimDesktop(sim::Model model, Clock& clock)
      : world_(std::move(model), clock),
        accessibility_(sim::newAccessibility(world_)),
        windowServer_(sim::newWindowServer(world_)),
        workspace_(sim::newWorkspace(world_)),
        screenCapture_(sim::newScreenCapture(world_)),
        speech_(sim::newSpeech(world_)) {}

  Accessibility& accessibility() override { return *accessibility_; }
  WindowServer& windowServer() override { return *windowServer_; }
  Workspace& workspace() override { return *workspace_; }
  ScreenCapture& screenCapture() override { return *screenCapture_; }
  Speech& speech() override { return *speech_; }

  // Returns a copy made under the lock, so the caller can read it while other threads go on
  // logging.
  std::vector<std::string> calls() override {
    std::lock_guard lock(world_.mutex);
    return world_.calls;
  }
  // Entries recorded before the switch stay in both logs; turning logging off doesn't clear them.
  void setCallLogging(bool on) override {
    std::lock_guard lock(world_.mutex);
    world_.logging = on;
  }
  // Empties the call log only. Events in world_.posted remain, so a later postedEvents() still
  // includes those from before the clear.
  void clearCalls() override {
    std::lock_guard lock(world_.mutex);
    world_.calls.clear();
  }
  std::vector<PostedEvent> postedEvents() override {
    std::lock_guard lock(world_.mutex);
    return world_.posted;
  }
  Element element(const std::string& id) override {
    std::lock_guard lock(world_.mutex);
    return world_.elementFor(id);
  }
  std::string idOf(const Element& e) override {
    std::lock_guard lock(world_.mutex);
    return world_.describe(e);
  }
  // An unknown id gives none. The error code readNode sets is dropped, so a caller learns only
  // whether a value came back.
  std::optional<Value> attribute(const std::string& id, const std::string& name) override {
    std::lock_guard lock(world_.mutex);
    const Node* n = world_.model.nodeById(id);
    if (!n) return std::nullopt;
    AXError error;
    return world_.readNode(*n, name, error);
  }
  // Settles activation before reading, in the same order as SimWorkspace::frontmostApplication, so
  // a test and the helper get the same answer.
  std::optional<Pid> frontmostPid() override {
    std::lock_guard lock(world_.mutex);
    world_.settleActivation();
    return world_.model.frontmost;
  }
  std::optional<Point> cursor() override {
    std::lock_guard lock(world_.mutex);
    return Point{world_.model.cursorX, world_.model.cursorY};
  }
  // Unlike the accessors above, these two forward to World without holding world_.mutex.
  void injectPersonInput(const Event& event) override { world_.injectPersonInput(event); }
  void switchTapsOff() override { world_.switchTapsOff(); }

 private:
  // The services go before the world they use; the world's queues stop
  // before its model goes.
  sim::World world_;
  std::unique_ptr<Accessibility> accessibility_;
  std::unique_ptr<WindowServer> windowServer_;
  std::unique_ptr<Workspace> workspace_;
  std::unique_ptr<ScreenCapture> screenCapture_;
  std::unique_ptr<Speech> speech_;
};

}  // namespace

std::unique_ptr<SimulatedDesktop> newSimulatedDesktop(const nlohmann::json& scenario, Clock& clock,
                                                      std::string& error) {
  // When there is no model, error is left as parseScenario set it.
  auto model = sim::parseScenario(scenario, error);
  if (!model) return nullptr;
  return std::make_unique<SimDesktop>(std::move(*model), clock);
}

std::unique_ptr<SimulatedDesktop> loadSimulatedDesktop(const std::string& path, Clock& clock, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot open " + path;
    return nullptr;
  }
  // The last two arguments turn exceptions off and let the parser skip comments. Malformed text
  // therefore comes back as a discarded value, tested below, instead of throwing, and a scenario
  // file may hold // notes.
  nlohmann::json scenario = nlohmann::json::parse(in, nullptr, false, true);
  if (scenario.is_discarded()) {
    error = path + " is not valid JSON";
    return nullptr;
  }
  return newSimulatedDesktop(scenario, clock, error);
}

}  // namespace vanu::platform
