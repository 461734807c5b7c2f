// Test support: a helper context over a simulated desktop built from an
// inline scenario, with a manual clock and the channel's output captured.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/channel.h"
#include "core/context.h"
#include "platform/clock.h"
#include "platform/sim/sim_desktop.h"

namespace vanu::test {

using nlohmann::json;

// Collects what is written to a pipe, line by line, on a thread of its own.
class Capture {
 public:
  Capture();
  ~Capture();
  int fd() const { return write_; }
  // The complete lines written so far.
  std::vector<std::string> lines();
  // Waits until at least `count` lines arrived, or the time is up.
  std::vector<std::string> waitForLines(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5));

 private:
  int read_ = -1;
  int write_ = -1;
  std::mutex mutex_;
  std::string text_;
  std::thread thread_;
};

struct Harness {
  explicit Harness(const json& scenario, platform::Pid vanuPid = -1, platform::Pid myPid = 4242);

  // Runs one request through the command table, on this thread, as its lane would.
  json call(const json& request);
  platform::SimulatedDesktop& sim() { return *desktop; }

  platform::ManualClock clock;
  std::unique_ptr<platform::SimulatedDesktop> desktop;
  Capture out;
  Capture err;
  Channel channel{out.fd(), err.fd()};
  std::unique_ptr<Context> ctx;
};

}  // namespace vanu::test

namespace vanu::test {

// A scenario element: role and frame, plus any other keys.
inline json node(const std::string& role, std::vector<double> frame, json extra = json::object()) {
  json n = {{"role", role}};
  if (!frame.empty()) n["frame"] = frame;
  n.update(extra);
  return n;
}

// A desktop with one window (number 5, process 10, at 0,0 1000x800) whose
// element has these children.
inline json oneWindow(json children, json windowExtra = json::object(), json scenarioExtra = json::object()) {
  // A braced list of one element may arrive as that element itself.
  if (children.is_null()) children = json::array();
  if (children.is_object()) children = json::array({children});
  json root = {{"id", "win"}, {"role", "AXWindow"}, {"title", "Chart"}, {"frame", {0, 0, 1000, 800}},
               {"children", std::move(children)}};
  root.update(windowExtra);
  json scenario = {{"apps", {{{"pid", 10}, {"name", "Chart"}}}},
                   {"windows", {{{"number", 5}, {"pid", 10}, {"bounds", {0, 0, 1000, 800}}, {"ax", root}}}}};
  scenario.update(scenarioExtra);
  return scenario;
}

}  // namespace vanu::test
