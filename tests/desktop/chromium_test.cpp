// A web page in Chromium on the headless desktop: the helper reads the page
// through its web area, with its address, its form controls and their
// labels as context. The page is served on loopback by the test.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <tuple>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/browser.h"
#include "desktop/session.h"
#include "desktop/facts.h"
#include "platform/system/system_desktop.h"
#include "platform/desktop.h"
#include "snapshot/context_lines.h"
#include "snapshot/snapshot.h"
#include "snapshot/walker.h"
#include "support/process.h"

namespace vanu {
namespace {

using nlohmann::json;
using test::elementNamed;
using test::Session;
namespace fs = std::filesystem;

TEST(Chromium, PageReadThroughItsWebArea) {
  test::PageServer server;
  ASSERT_TRUE(server.started()) << "http.server did not start";
  const std::string url = server.url("intake.html");

  const fs::path profile = fs::temp_directory_path() / ("vanu-chromium-" + std::to_string(getpid()));
  // Running as root needs --no-sandbox; the page tree is built only with
  // --force-renderer-accessibility.
  test::Child browser = test::spawnProgram(
      "chromium", {"chromium", "--no-first-run", "--disable-background-networking", "--disable-component-update",
                   "--disable-sync", "--no-sandbox", "--force-renderer-accessibility", "--window-size=1000,700",
                   "--user-data-dir=" + profile.string(), url});
  ASSERT_GT(browser.pid, 0);

  Session session;
  json window;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!window.is_object() && std::chrono::steady_clock::now() < deadline) {
    for (const json& w : session.call({{"cmd", "listWindows"}}).value("windows", json::array()))
      if (w.value("title", "").find("Intake form") != std::string::npos && w.value("onScreen", false)) window = w;
    if (!window.is_object()) std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  ASSERT_TRUE(window.is_object()) << "Chromium shows the page";
  EXPECT_EQ(window["bundleId"], "org.chromium.Chromium");
  {
    // Calls go straight to the browser over the socket it offers.
    platform::atspi::Tree tree;
    ASSERT_TRUE(tree.connected());
    const platform::atspi::Ref app = tree.applicationOf(window["pid"].get<int>());
    EXPECT_TRUE(tree.bus().routes(app.bus));
  }

  // The renderer builds the page's tree a moment after the window appears.
  json snapshot;
  while (std::chrono::steady_clock::now() < deadline) {
    snapshot = session.call({{"cmd", "snapshot"}, {"pid", window["pid"]}, {"windowId", window["windowId"]}});
    if (elementNamed(snapshot, "button", "Save").is_object()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  ASSERT_EQ(snapshot.value("ok", false), true) << snapshot.dump();
  EXPECT_EQ(snapshot["url"], url);

  const json complaint = elementNamed(snapshot, "textfield", "Chief complaint");
  ASSERT_TRUE(complaint.is_object()) << snapshot.dump();
  EXPECT_EQ(complaint["value"], "");
  EXPECT_EQ(complaint["context"], "Chief complaint");
  const json visit = elementNamed(snapshot, "select", "Visit type");
  ASSERT_TRUE(visit.is_object()) << snapshot.dump();
  EXPECT_EQ(visit["value"], "New patient");
  EXPECT_EQ(visit["options"], (json{"New patient", "Established patient", "Telehealth follow-up"}));
  EXPECT_TRUE(elementNamed(snapshot, "stepper", "Pain score").is_object()) << snapshot.dump();
  EXPECT_TRUE(elementNamed(snapshot, "checkbox", "Medications reviewed").is_object()) << snapshot.dump();
  // Only the page: none of the browser's own controls.
  EXPECT_FALSE(elementNamed(snapshot, "button", "Reload").is_object());
  // Each label's text once, and never the PIN.
  EXPECT_EQ(snapshot["text"].get<std::string>().find("Chief complaint\nChief complaint"), std::string::npos)
      << snapshot["text"];
  EXPECT_EQ(snapshot.dump().find("4711"), std::string::npos);

  // In this process: the browser's own search for the page finds what a
  // breadth-first search of the window finds, and reading the page ahead
  // gives the walk exactly what reading attribute by attribute gives.
  {
    auto desktop = platform::newSystemDesktop(platform::systemClock());
    platform::Accessibility& ax = desktop->accessibility();
    const auto windows = ax.copyAttributeValue(ax.createApplication(window["pid"].get<int>()), "AXWindows");
    std::optional<platform::Element> element;
    for (const platform::Element& w : windows.value ? windows.value->elements().value_or(std::vector<platform::Element>{})
                                                   : std::vector<platform::Element>{})
      if (ax.getWindow(w) == window["windowId"].get<platform::WindowNumber>()) element = w;
    ASSERT_TRUE(element) << "the window's element";
    const auto found = findWebArea(ax, *element);
    const auto searched = searchWebArea(ax, *element);
    ASSERT_TRUE(found && searched);
    EXPECT_TRUE(found->first == searched->first);
    EXPECT_EQ(found->second, searched->second);
    // Again, through the way to the page remembered and checked.
    const auto again = findWebArea(ax, *element);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->first == searched->first);
    EXPECT_EQ(again->second, searched->second);
    auto walk = [&](bool readAhead) {
      std::optional<platform::ReadAheadScope> run;
      if (readAhead) run.emplace(ax, Walker::readsFrameOf);
      Walker walker(ax, platform::Rect::make(0, 0, 4000, 4000));
      walker.walk(found->first, found->second, 0, {});
      resolveContext(walker);
      return std::make_tuple(walker.elements, walker.texts, walker.nodes);
    };
    const auto live = walk(false);
    const auto ahead = walk(true);
    EXPECT_GT(std::get<2>(live), 10);
    EXPECT_EQ(std::get<2>(ahead), std::get<2>(live));
    EXPECT_EQ(std::get<1>(ahead), std::get<1>(live));
    EXPECT_EQ(std::get<0>(ahead), std::get<0>(live));

    // Read in tree order, the page's facts are those of the breadth-first
    // read, across the nested document too.
    using namespace platform::atspi;
    const Ref page = handleOf(found->first)->ref;
    Tree levels, ordered;
    levels.setUseTreeOrder(false);
    ASSERT_TRUE(levels.connected() && ordered.connected());
    ordered.beginReadAhead();
    ordered.readSubtree(page);
    EXPECT_EQ(ordered.thisRun().inTreeOrder, 1U);
    levels.beginReadAhead();
    levels.readSubtree(page);
    EXPECT_EQ(levels.thisRun().inTreeOrder, 0U);
    EXPECT_GT(test::expectSameFacts(levels, ordered, page).size(), 20U);
    levels.endReadAhead();
    ordered.endReadAhead();
  }

  // Acting on the page, each change confirmed by the page's own report.
  auto pageSays = [&](const std::string& request) { return server.says(request + " "); };
  auto perform = [&](json request) { return session.performInFront(window, std::move(request)); };
  json reply = perform({{"action", "type"}, {"elementId", complaint["id"]}, {"text", "Knee pain left"}});
  EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
  EXPECT_TRUE(pageSays("complaint=Knee+pain+left")) << reply.dump();
  reply = perform({{"action", "select"}, {"elementId", visit["id"]}, {"text", "Telehealth follow-up"}});
  EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
  EXPECT_TRUE(pageSays("visit=Telehealth+follow-up")) << reply.dump();
  // A number entered in a page is the number the page receives.
  reply = perform({{"action", "type"}, {"elementId", elementNamed(snapshot, "stepper", "Pain score")["id"]}, {"text", "6"}});
  EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
  EXPECT_TRUE(pageSays("pain=6")) << reply.dump();
  reply = perform({{"action", "click"}, {"elementId", elementNamed(snapshot, "checkbox", "Medications reviewed")["id"]}});
  EXPECT_TRUE(pageSays("reviewed=true")) << reply.dump();
  reply = perform({{"action", "click"}, {"elementId", elementNamed(snapshot, "button", "Save")["id"]}});
  EXPECT_TRUE(pageSays("clicked=Save")) << reply.dump();

  // A second tab in front: the first page's elements, remembered from its
  // snapshot, are alive still but no longer the window's; nothing may
  // reach the page the person cannot see. The window shows another page
  // (its title and address), so the action is refused before its element
  // is looked at.
  auto reports = [&](const std::string& request) { return server.reports(request); };
  test::Child second = test::spawnProgram(
      "chromium", {"chromium", "--no-first-run", "--no-sandbox", "--user-data-dir=" + profile.string(),
                   "data:text/html,<title>Second tab</title><p>Another page</p>"});
  bool switched = false;
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       !switched && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(250)))
    for (const json& w : session.call({{"cmd", "listWindows"}}).value("windows", json::array()))
      switched = switched || (w.value("pid", 0) == window["pid"] && w.value("title", "").find("Second tab") == 0);
  ASSERT_TRUE(switched) << "the second tab came to the front";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto saves = reports("clicked=Save"), reviews = reports("reviewed=");
  for (const char* role : {"button", "checkbox"}) {
    const json hidden = elementNamed(snapshot, role, role == std::string("button") ? "Save" : "Medications reviewed");
    reply = perform({{"action", "click"}, {"elementId", hidden["id"]}});
    EXPECT_EQ(reply, (json{{"id", reply["id"]},
                           {"ok", false},
                           {"error", "The EHR now shows a different chart or patient than Vanu read, so Vanu didn't act."}}))
        << role;
  }
  EXPECT_EQ(reports("clicked=Save"), saves) << "the hidden page was pressed";
  EXPECT_EQ(reports("reviewed="), reviews) << "the hidden page's check box changed";
  const json front = session.call({{"cmd", "snapshot"}, {"pid", window["pid"]}, {"windowId", window["windowId"]}});
  EXPECT_FALSE(elementNamed(front, "textfield", "Chief complaint").is_object()) << front.dump();

  std::error_code ec;
  fs::remove_all(profile, ec);
}

// A browser scaled for a HiDPI screen (Chromium by its own flag, which
// places its window in its own units and its page in the window system's
// pixels; Firefox by GDK_SCALE): the page is read in the window system's
// pixels, a click by position lands on the check box the frame says, and
// the committing button is refused at its point and pressed by its id.
struct Scaled {
  test::Browser browser;
  const char* scale;
};

class ChromiumScaled : public ::testing::TestWithParam<Scaled> {};

TEST_P(ChromiumScaled, FramesAndPointsInPixels) {
  test::PageServer server;
  ASSERT_TRUE(server.started()) << "http.server did not start";
  const fs::path profile = fs::temp_directory_path() / ("vanu-browser-scaled-" + std::to_string(getpid()));
  const bool chromium = GetParam().browser == test::Browser::chromium;
  if (!chromium) setenv("GDK_SCALE", GetParam().scale, 1);
  test::Child browser = test::startBrowser(
      GetParam().browser, server.url("intake.html"), profile,
      chromium ? std::vector<std::string>{std::string("--force-device-scale-factor=") + GetParam().scale,
                                          "--window-size=700,450"}
               : std::vector<std::string>{});
  unsetenv("GDK_SCALE");
  Session session;
  const json window = test::windowTitled(session, "Intake form", std::chrono::seconds(60));
  ASSERT_TRUE(window.is_object()) << "Chromium shows the page";
  const json snapshot = test::snapshotWith(session, window, "button", "Save");
  ASSERT_EQ(snapshot.value("ok", false), true) << snapshot.dump();
  const json& b = window["bounds"];
  EXPECT_EQ(snapshot["bounds"], b) << "the window's bounds in the window system's pixels";
  auto perform = [&](json request) { return session.performInFront(window, std::move(request)); };
  auto clickAtCentre = [&](const json& e) { return perform(test::clickAtCentreOf(window, e)); };
  const json reviewed = elementNamed(snapshot, "checkbox", "Medications reviewed");
  const json save = elementNamed(snapshot, "button", "Save");
  ASSERT_TRUE(reviewed.is_object() && save.is_object()) << snapshot.dump();
  EXPECT_FALSE(save.contains("offscreen")) << save;
  json reply = clickAtCentre(reviewed);
  EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
  EXPECT_TRUE(server.says("reviewed=true ")) << "the click by position reached the check box";
  reply = clickAtCentre(save);
  EXPECT_EQ(reply.value("ok", true), false) << reply.dump();
  EXPECT_EQ(server.reports("clicked=Save"), 0) << "Save was clicked by position";
  reply = perform({{"action", "click"}, {"elementId", save["id"]}});
  EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
  EXPECT_TRUE(server.says("clicked=Save ")) << reply.dump();
  browser = {};
  std::error_code ec;
  fs::remove_all(profile, ec);
}

INSTANTIATE_TEST_SUITE_P(Scales, ChromiumScaled,
                         ::testing::Values(Scaled{test::Browser::chromium, "2"}, Scaled{test::Browser::chromium, "1.5"},
                                           Scaled{test::Browser::firefox, "2"}),
                         [](const auto& scaled) {
  std::string name = std::string(test::nameOf(scaled.param.browser)) + "Scale" + scaled.param.scale;
  std::replace(name.begin(), name.end(), '.', '_');
  return name;
});

}  // namespace
}  // namespace vanu
