// Snapshot benchmarks, in-process on the simulated desktop with a manual
// clock (no fixed sleeps) and the call log off:
//   - walk + context lines + reply encoding for generated windows of 1000 to
//     8000 nodes (at 8000: 250 listed controls and 3000 static texts), beside
//     a baseline that fetches the same ten attributes of every node with no
//     walker logic (the simulated platform's own cost);
//   - the worst case of context lines: 250 controls and 3000 line texts all
//     on one visual line.
// Usage: snapshot_bench [runs]   (default 15; medians are reported)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

#include <nlohmann/json.hpp>

#include "core/channel.h"
#include "core/context.h"
#include "platform/sim/sim_desktop.h"
#include "snapshot/context_lines.h"
#include "snapshot/snapshot.h"
#include "snapshot/walker.h"

using namespace vanu;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// A form-like window of `nodes` nodes: one row group per static text (a
// label), controls spread over the rows, and empty layout groups to make up
// the count.
json generatedWindow(int nodes, int controls, int texts, bool oneLine) {
  const char* roles[] = {"AXTextField", "AXButton", "AXCheckBox", "AXPopUpButton"};
  const int rowsEvery = std::max(1, texts / std::max(1, controls));
  int padding = nodes - 1 - 2 * texts - controls;
  json rows = json::array();
  int controlCount = 0;
  for (int row = 0; row < texts; ++row) {
    const double y = oneLine ? 100.0 : 40.0 + 24.0 * row;
    json cells = json::array();
    cells.push_back({{"role", "AXStaticText"}, {"value", "Label " + std::to_string(row) + " of the intake form"},
                     {"frame", {10.0 + (oneLine ? row % 50 : 0), y, 180, 20}}});
    if (controlCount < controls && row % rowsEvery == 0) {
      json control = {{"role", roles[controlCount % 4]}, {"frame", {200.0 + (oneLine ? controlCount : 0), y, 160, 22}}};
      if (controlCount % 4 == 1) control["title"] = "Action " + std::to_string(row);
      if (controlCount % 4 == 0) control["value"] = "value " + std::to_string(row);
      if (controlCount % 4 == 2) control["value"] = row % 2;
      cells.push_back(control);
      ++controlCount;
    }
    for (int p = 0; p < 2 && padding > 0; ++p, --padding) cells.push_back({{"role", "AXGroup"}});
    rows.push_back({{"role", "AXGroup"}, {"frame", {0, y, 1000, 24}}, {"children", cells}});
  }
  for (; padding > 0; --padding) rows.push_back({{"role", "AXGroup"}});
  json root = {{"id", "win"}, {"role", "AXWindow"}, {"title", "Generated"}, {"frame", {0, 0, 1200, 100000}},
               {"children", rows}};
  return {{"apps", {{{"pid", 10}, {"name", "Generated"}}}},
          {"windows", {{{"number", 5}, {"pid", 10}, {"bounds", {0, 0, 1200, 100000}}, {"ax", root}}}}};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Setup {
  explicit Setup(const json& scenario) : channel(-1, -1) {
    std::string error;
    desktop = platform::newSimulatedDesktop(scenario, clock, error);
    if (!desktop) std::abort();
    desktop->setCallLogging(false);
    ctx = std::make_unique<Context>(*desktop, clock, channel, -1, 1);
  }
  platform::ManualClock clock;
  Channel channel;
  std::unique_ptr<platform::SimulatedDesktop> desktop;
  std::unique_ptr<Context> ctx;
};

// Fetches the walker's ten attributes of every node, depth first.
int rawTraversal(platform::Accessibility& ax, const platform::Element& element) {
  static const std::vector<std::string> names = {"AXRole",  "AXSubrole",  "AXTitle",    "AXDescription",      "AXValue",
                                                 "AXPosition", "AXSize", "AXChildren", "AXPlaceholderValue", "AXEnabled"};
  auto values = ax.copyMultipleAttributeValues(element, names);
  int count = 1;
  if (values && values->size() > 7)
    if (auto kids = (*values)[7].elements())
      for (const auto& kid : *kids) count += rawTraversal(ax, kid);
  return count;
}

double timeIt(const std::function<void()>& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  std::printf("runs: %d (medians, milliseconds)\n", runs);
  std::printf("%6s %8s %6s %7s | %9s %9s %6s | %11s\n", "nodes", "controls", "texts", "visited", "snapshot",
              "baseline", "ratio", "reply bytes");
  for (int nodes : {1000, 2000, 4000, 8000}) {
    const int controls = std::min(250, nodes * 250 / 8000);
    const int texts = nodes * 3000 / 8000;
    Setup s(generatedWindow(nodes, controls, texts, false));
    std::vector<double> snap, base;
    size_t bytes = 0;
    int visited = 0;
    for (int r = 0; r < runs; ++r) {
      // Reset the web-accessibility switch so every run is a first look.
      snap.push_back(timeIt([&] {
        const json reply = snapshot(*s.ctx, 10, 5);
        const std::string line = reply.dump();
        bytes = line.size();
        visited = reply["nodes"];
      }));
      base.push_back(timeIt([&] { rawTraversal(*&s.desktop->accessibility(), s.desktop->element("win")); }));
    }
    const double m = median(snap), b = median(base);
    std::printf("%6d %8d %6d %7d | %9.2f %9.2f %6.2f | %11zu\n", nodes, controls, texts, visited, m, b, m / b, bytes);
  }

  // Context lines at their limits: 250 controls, 3000 line texts, one line.
  Setup worst(generatedWindow(8000, 250, 3000, true));
  std::vector<double> walkTimes, contextTimes;
  for (int r = 0; r < runs; ++r) {
    Walker walker(worst.desktop->accessibility(), platform::Rect::make(0, 0, 1200, 100000));
    walkTimes.push_back(timeIt([&] { walker.walk(worst.desktop->element("win"), {}, 0, {}); }));
    contextTimes.push_back(timeIt([&] { resolveContext(walker); }));
    if (r == 0)
      std::printf("\nworst case context lines: %zu controls x %zu line texts on one line\n", walker.elements.size(),
                  walker.lineTexts.size());
  }
  std::printf("walk %.2f ms, context lines %.2f ms (ratio to walk %.2f)\n", median(walkTimes), median(contextTimes),
              median(contextTimes) / median(walkTimes));
  return 0;
}
