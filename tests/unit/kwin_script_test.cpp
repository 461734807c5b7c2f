// The scripts the helper has KWin run, run here by Node.js against a
// stand-in for KWin's scripting objects under Plasma 5's names and under
// Plasma 6's, as KWin documents them: what they report must read back as
// the same windows, and activation must use each version's property.
#include "platform/kde/kwin.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/process.h"

namespace vanu::platform::kde {
namespace {

// Two windows: a Wayland one (KWin numbers a second of one title "<2>")
// in front and active, an Xwayland dialog behind it, minimised. Plasma 5
// lists with clientList() and names the active one activeClient, with the
// class as bytes and desktops by number, and tells an X11 window by its
// windowId; Plasma 6 has windowList(), activeWindow and desktops as
// objects, and no windowId: Xwayland tells which processes have X11
// windows.
constexpr const char* PLASMA_5 = R"js(
function bytes(s) { var b = new Uint8Array(s.length); for (var i = 0; i < s.length; ++i) b[i] = s.charCodeAt(i); return b.buffer; }
var chart = {internalId: "{aa}", pid: 812, caption: "Chart <2>\u200e", resourceClass: bytes("chart"), desktopFileName: "org.example.Chart",
  normalWindow: true, windowId: 0, frameGeometry: {x: 50, y: 82, width: 460, height: 377}, bufferGeometry: {x: 24, y: 59, width: 512, height: 429},
  minimized: false, desktop: 1, onAllDesktops: false};
var dialog = {internalId: "{bb}", pid: 900, caption: "Allergy", resourceClass: bytes("Swing"), dialog: true, windowId: 4194307,
  frameGeometry: {x: 0, y: 0, width: 300, height: 200}, bufferGeometry: {x: 0, y: 0, width: 300, height: 200},
  minimized: true, desktop: 1, onAllDesktops: false};
var workspace = {clientList: function () { return [dialog, chart]; }, activeClient: chart, currentDesktop: 1,
  stackingOrder: [dialog, chart]};
)js";

constexpr const char* PLASMA_6 = R"js(
var one = {id: "d1"}, current = {id: "d1"};
var chart = {internalId: "{aa}", pid: 812, caption: "Chart <2>\u200e", resourceClass: "chart", desktopFileName: "org.example.Chart",
  normalWindow: true, frameGeometry: {x: 50, y: 82, width: 460, height: 377}, bufferGeometry: {x: 24, y: 59, width: 512, height: 429},
  minimized: false, desktops: [one], onAllDesktops: false};
var dialog = {internalId: "{bb}", pid: 900, caption: "Allergy", resourceClass: "Swing", dialog: true,
  frameGeometry: {x: 0, y: 0, width: 300, height: 200}, bufferGeometry: {x: 0, y: 0, width: 300, height: 200},
  minimized: true, desktops: [one], onAllDesktops: false};
var workspace = {windowList: function () { return [dialog, chart]; }, activeWindow: chart, currentDesktop: current,
  stackingOrder: [dialog, chart]};
)js";

// Plasma 6 as a KWin whose scripting tells no stacking order: its window
// list comes in the order the windows came, the active one above.
const std::string PLASMA_6_UNSTACKED = [] {
  std::string s = PLASMA_6;
  s.replace(s.find(",\n  stackingOrder: [dialog, chart]"), std::string(",\n  stackingOrder: [dialog, chart]").size(), "");
  return s;
}();

// Prints each call the script makes, then the stand-in's active window
// afterwards under either version's name.
constexpr const char* CALLS = R"js(
function callDBus() { console.log(JSON.stringify(Array.prototype.slice.call(arguments))); }
)js";
constexpr const char* AFTER = R"js(
function idOf(w) { return w ? w.internalId : null; }
console.log(JSON.stringify({activeClient: idOf(workspace.activeClient), activeWindow: idOf(workspace.activeWindow)}));
)js";

std::vector<nlohmann::json> runInNode(const std::string& stand, const std::string& script) {
  char path[] = "/tmp/vanu-kwin-script-XXXXXX.js";
  const int fd = mkstemps(path, 3);
  EXPECT_GE(fd, 0);
  close(fd);
  std::ofstream(path) << stand << CALLS << script << AFTER;
  test::Child node = test::spawnProgram("node", {"node", path});
  std::string buffer;
  std::vector<std::string> lines;
  test::readLines(node.out, buffer, lines, 2, std::chrono::steady_clock::now() + std::chrono::seconds(20));
  std::remove(path);
  std::vector<nlohmann::json> calls;
  for (const std::string& l : lines) calls.push_back(nlohmann::json::parse(l, nullptr, false));
  return calls;
}

struct Plasma {
  const char* standIn;
  const char* active;  // the name of the active window's property
  const char* other;
  std::set<int> onXwayland;  // what Xwayland says, asked only where the script cannot tell
};

// The scripts run under Node.js, which a build of the helper alone need
// not have.
class KWinScript : public ::testing::TestWithParam<Plasma> {
 protected:
  void SetUp() override {
    if (std::system("command -v node >/dev/null 2>&1") != 0) GTEST_SKIP() << "Node.js is not installed";
  }
};

TEST_P(KWinScript, ReportsTheWindowsFrontToBack) {
  const auto calls = runInNode(GetParam().standIn, windowsScript(":1.42", "t0k"));
  ASSERT_EQ(calls.size(), 2u);
  const nlohmann::json& report = calls[0];
  ASSERT_TRUE(report.is_array() && report.size() == 6) << report;
  EXPECT_EQ(report[0], ":1.42");
  EXPECT_EQ(report[1], "/org/vanu/Helper1");
  EXPECT_EQ(report[2], "org.vanu.Helper1");
  EXPECT_EQ(report[3], "Report");
  EXPECT_EQ(report[4], "t0k");
  std::map<std::string, std::uint32_t> numbers;
  int asked = 0;
  const auto windows = topLevelsOf(report[5].get<std::string>(), numbers, [&] {
    ++asked;
    return GetParam().onXwayland;
  });
  EXPECT_LE(asked, 1);
  ASSERT_EQ(windows.size(), 2u);
  const TopLevel& chart = windows[0];
  EXPECT_EQ(chart.name, "Chart") << "KWin's own suffix is not the title";
  EXPECT_EQ(chart.className, "chart");
  EXPECT_EQ(chart.applicationId, "org.example.Chart");
  EXPECT_EQ(chart.kind, WindowKind::normal);
  EXPECT_EQ(chart.frame, Rect::make(50, 82, 460, 377));
  EXPECT_EQ(chart.content, Rect::make(24, 59, 512, 429));
  EXPECT_TRUE(chart.relativeExtents && chart.onScreen && chart.focused);
  const TopLevel& dialog = windows[1];
  EXPECT_EQ(dialog.kind, WindowKind::dialog);
  EXPECT_FALSE(dialog.relativeExtents) << "an X11 client measures from the screen";
  EXPECT_TRUE(dialog.hidden);
  EXPECT_FALSE(dialog.onScreen || dialog.focused);
  EXPECT_NE(chart.id, dialog.id);
  EXPECT_EQ(topLevelsOf(report[5].get<std::string>(), numbers)[0].id, chart.id) << "a window keeps its number";
}

TEST_P(KWinScript, ActivatesByEachVersionsName) {
  const auto calls = runInNode(GetParam().standIn, activateScript(":1.42", "t0k", "{bb}"));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0][5], "true");
  EXPECT_EQ(calls[1][GetParam().active], "{bb}") << calls[1];
  EXPECT_TRUE(calls[1][GetParam().other].is_null()) << "the other version's name is left alone: " << calls[1];
  const auto none = runInNode(GetParam().standIn, activateScript(":1.42", "t0k", "{gone}"));
  ASSERT_EQ(none.size(), 2u);
  EXPECT_EQ(none[0][5], "false");
  EXPECT_EQ(none[1][GetParam().active], "{aa}");
}

const char* plasmaName(size_t index) {
  static const char* const NAMES[] = {"Five", "Six", "SixWithoutStackingOrder"};
  return NAMES[index];
}

INSTANTIATE_TEST_SUITE_P(Plasma, KWinScript,
                         // Plasma 5's windowId holds against Xwayland's word.
                         ::testing::Values(Plasma{PLASMA_5, "activeClient", "activeWindow", {812}},
                                           Plasma{PLASMA_6, "activeWindow", "activeClient", {900}},
                                           Plasma{PLASMA_6_UNSTACKED.c_str(), "activeWindow", "activeClient", {900}}),
                         [](const auto& plasma) { return std::string(plasmaName(plasma.index)); });

}  // namespace
}  // namespace vanu::platform::kde
