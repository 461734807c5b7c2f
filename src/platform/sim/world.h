// What the simulated desktop's services share: the model, its one lock, the
// call and event logs, the element handles, the pending activation, the
// person's taps and what actions do to the model. Each service is a small
// class over a `World&` in a file of its own (services.h); this class holds
// only what more than one of them needs.
//
// Members marked "lock held" expect the caller to hold `mutex`.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/clock.h"
#include "platform/queues.h"
#include "platform/sim/scenario.h"
#include "platform/sim/sim_desktop.h"

namespace vanu::platform::sim {

struct SimHandle final : ElementHandle {
  enum class Kind { node, application, systemWide };
  SimHandle(Kind k, int n, Pid p) : kind(k), node(n), pid(p) {}
  bool sameAs(const ElementHandle& other) const override {
    auto* o = dynamic_cast<const SimHandle*>(&other);
    return o && o->kind == kind && o->node == node && o->pid == pid;
  }
  Kind kind;
  int node;
  Pid pid;
};

const SimHandle* simHandle(const Element& e);
Element applicationElement(Pid pid);

class World;

// The world's one lock. Taking it first brings the model up to the clock:
// effects that fall due by now happen before anyone reads or acts, so that
// every service sees a delayed change at the same moment.
class WorldLock {
 public:
  explicit WorldLock(World& world) : world_(world) {}
  void lock();
  void unlock() { mutex_.unlock(); }

 private:
  World& world_;
  std::mutex mutex_;
};

// An event tap on the simulated desktop: presses reach it as the hardware
// makes them.
class SimTap final : public EventTap {
 public:
  SimTap(World& world, std::uint64_t mask, Callback callback)
      : world_(world), mask_(mask), callback_(std::move(callback)) {}
  ~SimTap() override;

  void attach(RunLoop& runLoop) override;
  void enable(bool on) override;
  // The system switched the tap off: nothing more arrives until it is
  // enabled again. Lock held.
  void switchOff();
  // Lock held.
  void deliver(const Event& event);

 private:
  World& world_;
  std::uint64_t mask_;
  Callback callback_;
  RunLoop* runLoop_ = nullptr;
  bool enabled_ = false;
};

class World {
 public:
  World(Model model, Clock& clock);
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // Building the line costs more than many calls themselves, so it is built
  // only while the log is kept. Lock held.
  template <typename MakeLine>
  void log(MakeLine makeLine) {
    if (logging) calls.push_back(makeLine());
  }
  static std::string formatNumber(double v);

  // --- elements (lock held) ---
  Element nodeElement(int index) const { return handles_[static_cast<size_t>(index)]; }
  Element elementFor(const std::string& id) const;
  // The scenario id of an element: "app:<pid>", "system", "foreign", "none".
  std::string describe(const Element& e) const;
  // A scenario-notation value as the services give it, and back.
  Value valueOf(const nlohmann::json& v) const;
  nlohmann::json notationOf(const Value& v) const;
  // A node is gone while it or any ancestor is hidden.
  bool visible(const Node& n) const;
  const Node* liveNode(const Element& e) const;
  Node* liveNode(const Element& e) { return const_cast<Node*>(std::as_const(*this).liveNode(e)); }
  std::optional<Value> readNode(const Node& n, const std::string& name, AXError& error) const;
  std::optional<Value> readApplication(Pid pid, const std::string& name, AXError& error);
  // The topmost window that shows the point, and the deepest visible node
  // of it under the point (later siblings lie on top); the window's root
  // is -1 when it has no tree.
  const Window* windowAt(Point p, std::optional<Pid> only = std::nullopt) const;
  int deepestAt(int index, const Point& p) const;

  // --- what actions and input do (lock held) ---
  // Effects with `afterMs` wait for their time; the rest happen now.
  void apply(int self, const std::vector<Effect>& effects);
  // Applies the delayed effects whose time has come, earliest first.
  void settleDelayed();
  void requestActivation(Application& app);
  void settleActivation();
  void raiseWindow(int windowIndex);
  // A click lands on the deepest element under the pointer: its "click"
  // effects run, and a text field takes the focus.
  void clickAt(Point p);
  Node* focusedNode(Pid pid);
  void typeInto(Node& field, const Event& event);
  void step(Node& stepper, bool up);
  void deliverToTaps(const Event& event);
  void addTap(SimTap* tap) { taps_.push_back(tap); }
  void removeTap(SimTap* tap) { std::erase(taps_, tap); }
  // Plays the scenario's scripted presses, once, from the first enabled tap.
  void startScript();

  // These take the lock.
  void injectPersonInput(const Event& event);
  void switchTapsOff();

  WorldLock mutex{*this};
  Model model;
  Clock& clock;
  bool logging = true;
  std::vector<std::string> calls;
  std::vector<PostedEvent> posted;

 private:
  std::vector<Element> handles_;  // by node index
  std::optional<Pid> pendingPid_;
  Clock::TimePoint pendingAt_;
  std::vector<SimTap*> taps_;
  bool scriptStarted_ = false;
  struct Delayed {
    Clock::TimePoint due;
    int self;
    Effect effect;
  };
  std::vector<Delayed> delayed_;  // in order of time due

 public:
  // The person's scripted presses play here, on their own thread.
  SerialQueue scriptQueue{"vanu.sim.person"};
  // Completions run here, off the caller's thread, as a platform's would.
  // Declared last so that it stops before the model goes.
  SerialQueue platformQueue{"vanu.sim.platform"};
};

}  // namespace vanu::platform::sim
