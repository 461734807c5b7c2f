// Screenshot benchmark: a 1440 × 900-point window at scale 2 captured to
// 1024 pixels wide, in-process on the simulated desktop. Reports the whole
// command (capture service drawing the picture + JPEG + base64) beside its
// parts: drawing alone and JPEG encoding alone.
// Usage: screenshot_bench [runs]   (default 25; medians are reported)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/channel.h"
#include "core/context.h"
#include "capture/jpeg.h"
#include "capture/screenshot.h"
#include "platform/sim/render.h"
#include "platform/sim/sim_desktop.h"

using namespace vanu;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// A form of labelled fields and buttons filling the window: 240 controls.
json chartWindow() {
  // The grid stays inside the 1440 × 900 window: the last column starts at 20 + 3 * 355 = 1085 and
  // its field ends at 1205 + 220 = 1425, while the last row starts at 40 + 29 * 28 = 852 and ends
  // at 874. Each of the 120 cells adds two elements, which gives the 240.
  json children = json::array();
  for (int row = 0; row < 30; ++row)
    for (int column = 0; column < 4; ++column) {
      const double x = 20 + column * 355, y = 40 + row * 28;
      children.push_back({{"role", "AXStaticText"}, {"value", "Label " + std::to_string(row * 4 + column)},
                          {"frame", {x, y, 110, 22}}});
      children.push_back({{"role", column == 3 ? "AXButton" : "AXTextField"},
                          {"value", "Value of field " + std::to_string(row)},
                          {"frame", {x + 120, y, 220, 22}}});
    }
  // The brace depth matters: a list of name and value pairs becomes a JSON object, and one more
  // pair of braces around it makes the array of one app or one window.
  return {{"apps", {{{"pid", 10}, {"name", "Chart"}}}},
          {"windows",
           {{{"number", 5}, {"pid", 10}, {"bounds", {0, 0, 1440, 900}}, {"scale", 2}, {"name", "Chart"},
             {"ax", {{"role", "AXWindow"}, {"frame", {0, 0, 1440, 900}}, {"children", children}}}}}}};
}

double medianMs(int runs, const std::function<void()>& body) {
  // `runs` must be at least 1, or the index below has nothing to read. An even count takes the
  // upper of the two middle times.
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    body();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // Text that isn't a number parses as 0 and is raised to 1.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 25;
  const json scenario = chartWindow();
  std::string error;
  auto desktop = platform::newSimulatedDesktop(scenario, platform::systemClock(), error);
  if (!desktop) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  desktop->setCallLogging(false);
  Channel channel(1, 2);
  Context ctx(*desktop, platform::systemClock(), channel, -1, getpid());

  // Overwritten in each run, so the report shows the last reply; fields absent from it print as 0.
  size_t bytes = 0;
  int width = 0, height = 0;
  const double whole = medianMs(runs, [&] {
    const json reply = screenshot(ctx, 5, 1024);
    bytes = reply.value("jpeg", "").size();
    width = reply.value("width", 0);
    height = reply.value("height", 0);
  });

  // The same drawing and encoding, called directly.
  platform::sim::DrawnWindow drawing;
  // Bounds are in points, the rendered size in pixels: 1440 / 900 = 1.6 and 1024 / 1.6 = 640, so
  // change these sizes together.
  drawing.bounds = platform::Rect::make(0, 0, 1440, 900);
  drawing.title = "Chart";
  // Taken from the scenario rather than written out again, so both measurements draw the same
  // controls.
  for (const json& c : scenario["windows"][0]["ax"]["children"])
    drawing.elements.push_back({platform::Rect::make(c["frame"][0], c["frame"][1], c["frame"][2], c["frame"][3]),
                                c["role"], c["value"], false});
  platform::Image image;
  const double draw = medianMs(runs, [&] { image = platform::sim::renderWindow(drawing, 1024, 640); });
  // Encodes the picture left by the last drawing run, so the drawing has to be timed first.
  const double encode = medianMs(runs, [&] { (void)encodeJpeg(image); });

  std::printf("1440 x 900 points at scale 2 -> %d x %d pixels, reply %zu base64 bytes\n", width, height, bytes);
  std::printf("screenshot command (draw + JPEG + base64 + hand-over): median %.2f ms\n", whole);
  std::printf("  drawing alone: median %.2f ms; JPEG encoding alone (quality %d): median %.2f ms\n", draw,
              JPEG_QUALITY, encode);
  return 0;
}
