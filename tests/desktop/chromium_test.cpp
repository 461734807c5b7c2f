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

#include "desktop/session.h"
#include "desktop/facts.h"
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
  // The server picks a free port and says which.
  test::Child server = test::spawnProgram(
      "/usr/bin/python3", {"python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory",
                           "tests/fixtures"});
  ASSERT_GT(server.pid, 0);
  std::string buffer;
  std::vector<std::string> lines;
  test::readLines(server.out, buffer, lines, 1, std::chrono::steady_clock::now() + std::chrono::seconds(10));
  ASSERT_FALSE(lines.empty()) << "http.server did not start";
  const size_t portAt = lines[0].find("port ");
  ASSERT_NE(portAt, std::string::npos) << lines[0];
  const std::string port = std::to_string(std::stoi(lines[0].substr(portAt + 5)));
  const std::string url = "http://127.0.0.1:" + port + "/intake.html";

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

  // Acting on the page, each change confirmed by the page's own report to
  // the server, which logs every request on its standard error.
  std::string logBuffer;
  std::vector<std::string> log;
  auto pageSays = [&](const std::string& request) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      for (const std::string& line : log)
        if (line.find("GET /state?" + request + " ") != std::string::npos) return true;
      test::readLines(server.err, logBuffer, log, log.size() + 1,
                      std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(200)));
    }
    return false;
  };
  auto perform = [&](json request) {
    session.call({{"cmd", "focusApp"}, {"pid", window["pid"]}});
    request["cmd"] = "perform";
    request["pid"] = window["pid"];
    request["windowId"] = window["windowId"];
    return session.call(request);
  };
  json reply = perform({{"action", "type"}, {"elementId", complaint["id"]}, {"text", "Knee pain left"}});
  EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
  EXPECT_TRUE(pageSays("complaint=Knee+pain+left")) << reply.dump();
  reply = perform({{"action", "select"}, {"elementId", visit["id"]}, {"text", "Telehealth follow-up"}});
  EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
  EXPECT_TRUE(pageSays("visit=Telehealth+follow-up")) << reply.dump();
  reply = perform({{"action", "click"}, {"elementId", elementNamed(snapshot, "checkbox", "Medications reviewed")["id"]}});
  EXPECT_TRUE(pageSays("reviewed=true")) << reply.dump();
  reply = perform({{"action", "click"}, {"elementId", elementNamed(snapshot, "button", "Save")["id"]}});
  EXPECT_TRUE(pageSays("clicked=Save")) << reply.dump();

  // A second tab in front: the first page's elements, remembered from its
  // snapshot, are alive still but no longer the window's; nothing may
  // reach the page the person cannot see.
  auto reports = [&](const std::string& request) {
    test::readLines(server.err, logBuffer, log, log.size() + 1000,
                    std::chrono::steady_clock::now() + std::chrono::milliseconds(800));
    return std::count_if(log.begin(), log.end(), [&](const std::string& line) {
      return line.find("GET /state?" + request) != std::string::npos;
    });
  };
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
    EXPECT_EQ(reply, (json{{"id", reply["id"]}, {"ok", false}, {"error", "That element isn't on the screen any more."}}))
        << role;
  }
  EXPECT_EQ(reports("clicked=Save"), saves) << "the hidden page was pressed";
  EXPECT_EQ(reports("reviewed="), reviews) << "the hidden page's check box changed";
  const json front = session.call({{"cmd", "snapshot"}, {"pid", window["pid"]}, {"windowId", window["windowId"]}});
  EXPECT_FALSE(elementNamed(front, "textfield", "Chief complaint").is_object()) << front.dump();

  std::error_code ec;
  fs::remove_all(profile, ec);
}

}  // namespace
}  // namespace vanu
