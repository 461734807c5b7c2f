// What the chart check adds to an action, on the real desktop (run inside
// scripts/desktop, by bench/chart_check): in-process, each window read
// once, then the same action timed alternately with the chart the snapshot
// recorded (checked before the action) and with the record dropped (not
// checked), everything else the same. The action scrolls a control that is
// already in view into view, which changes nothing (and holds a fixed
// 300 ms pause, the same in both).
// Usage: chart_bench TITLE-PREFIX ROLE NAME [runs]   (default 31; medians)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "app/open_desktop.h"
#include "core/channel.h"
#include "core/context.h"

using namespace vanu;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: chart_bench TITLE-PREFIX ROLE NAME [runs]\n");
    return 2;
  }
  const std::string title = argv[1], role = argv[2], name = argv[3];
  const int runs = argc > 4 ? std::stoi(argv[4]) : 31;
  std::string error;
  auto desktop = app::openDesktop(app::CommandLine{}, platform::systemClock(), error);
  if (!desktop) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
  Channel channel(STDOUT_FILENO, STDERR_FILENO);
  Context ctx(*desktop, platform::systemClock(), channel, -1, static_cast<platform::Pid>(getpid()));
  (void)ctx.ax().setMessagingTimeout(ctx.ax().createSystemWide(), 2.0);

  json window;
  for (int tries = 0; tries < 100 && window.is_null(); ++tries) {
    for (const json& w : handle(ctx, {{"cmd", "listWindows"}}).value("windows", json::array()))
      if (w.value("title", "").rfind(title, 0) == 0) window = w;
    if (window.is_null()) std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  if (window.is_null()) return std::fprintf(stderr, "no window titled %s\n", title.c_str()), 1;
  const json where = {{"pid", window["pid"]}, {"windowId", window["windowId"]}};
  json element;
  size_t texts = 0;
  for (int tries = 0; tries < 60 && element.is_null(); ++tries) {
    json snapshot = where;
    snapshot["cmd"] = "snapshot";
    const json read = handle(ctx, snapshot);
    for (const json& e : read.value("elements", json::array()))
      if (e.value("role", "") == role && e.value("name", "") == name) element = e;
    if (element.is_null()) std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  if (element.is_null()) return std::fprintf(stderr, "no %s named %s\n", role.c_str(), name.c_str()), 1;
  const auto key = std::make_pair(window["pid"].get<platform::Pid>(), window["windowId"].get<platform::WindowNumber>());
  const ChartIdentity chart = ctx.charts.at(key);
  texts = chart.texts.size();

  json action = where;
  action.update({{"cmd", "perform"}, {"action", "scroll"}, {"elementId", element["id"]}});
  std::vector<double> checked, unchecked;
  for (int run = 0; run < runs; ++run) {
    for (const bool check : {run % 2 == 0, run % 2 != 0}) {
      if (check)
        ctx.charts[key] = chart;
      else
        ctx.charts.erase(key);
      const auto start = Clock::now();
      const json reply = handle(ctx, action);
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      if (reply.value("ok", false) != true)
        return std::fprintf(stderr, "the action answered %s\n", reply.dump().c_str()), 1;
      (check ? checked : unchecked).push_back(ms);
    }
  }
  const double with = median(checked), without = median(unchecked);
  std::printf("%-44s %2zu texts  action %6.2f ms  with the check %6.2f ms  added %5.2f ms\n", title.c_str(), texts,
              without, with, with - without);
  return 0;
}
