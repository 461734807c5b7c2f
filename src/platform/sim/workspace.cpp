// The workspace on the simulated desktop: running applications and which
// one is in front, with the scenario's activation delays.
#include "platform/sim/services.h"

namespace vanu::platform::sim {

namespace {

// The record of a running application; none when it is not running.
std::optional<RunningApplication> runningRecord(World& world, Pid pid) {
  // The pointer leads into the model, so the caller must hold the lock. An unknown pid and an
  // application that has stopped both give none.
  Application* app = world.model.application(pid);
  if (!app || !app->running) return std::nullopt;
  return RunningApplication{app->pid, app->bundleId, app->name, app->policy, app->bundleURL};
}

class SimWorkspace final : public Workspace {
 public:
  explicit SimWorkspace(World& world) : world_(world) {}

  std::optional<RunningApplication> frontmostApplication() override {
    std::lock_guard lock(world_.mutex);
    world_.log([&] { return std::string("frontmostApplication"); });
    // Settling comes before the read so that the answer takes account of requested activations.
    // The front application may still give none, if it is no longer running.
    world_.settleActivation();
    if (!world_.model.frontmost) return std::nullopt;
    return runningRecord(world_, *world_.model.frontmost);
  }
  std::optional<RunningApplication> runningApplication(Pid pid) override {
    std::lock_guard lock(world_.mutex);
    world_.log([&] { return "runningApplication " + std::to_string(pid); });
    return runningRecord(world_, pid);
  }
  // True means the activation was requested, not that the application is already in front;
  // frontmostApplication settles that later.
  bool activate(Pid pid) override {
    std::lock_guard lock(world_.mutex);
    world_.log([&] { return "activate " + std::to_string(pid); });
    Application* app = world_.model.application(pid);
    if (!app || !app->running) return false;
    world_.requestActivation(*app);
    return true;
  }
  void openApplication(const std::string& bundleURL, bool activates, bool, std::function<void()> completion) override {
    {
      std::lock_guard lock(world_.mutex);
      world_.log([&] { return "openApplication " + bundleURL; });
      // Unlike activate, this doesn't check that the application is running. If activates is false
      // or no bundle URL matches, nothing is requested.
      for (Application& app : world_.model.applications)
        if (app.bundleURL == bundleURL && activates) world_.requestActivation(app);
    }
    // Completion is queued in each case, even when no application matched, and after the lock is
    // released.
    world_.platformQueue.async(std::move(completion));
  }

 private:
  World& world_;
};

}  // namespace

std::unique_ptr<Workspace> newWorkspace(World& world) { return std::make_unique<SimWorkspace>(world); }

}  // namespace vanu::platform::sim
