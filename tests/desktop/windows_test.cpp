// The helper on a real X11 desktop: the window list, window facts and
// bringing an application forward, pictures of covered windows, the
// accessibility switch, snapshots of GTK's widgets, and the read-ahead.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/fixture.h"
#include "desktop/facts.h"
#include "platform/system/system_desktop.h"
#include "snapshot/context_lines.h"
#include "snapshot/snapshot.h"
#include "snapshot/walker.h"
#include "support/picture.h"

namespace vanu {
namespace {

using nlohmann::json;
using test::RealDesktop;

TEST_F(RealDesktop, ListsApplicationWindowsWithOwnersTitlesAndBounds) {

  EXPECT_EQ(factory["title"], "gtk3-widget-factory");
  EXPECT_EQ(factory["bundleId"], "org.gtk.WidgetFactory");
  EXPECT_EQ(form["title"], "Intake — Vanu test fixture");
  for (const json& w : {factory, form}) {
    EXPECT_TRUE(w["windowId"].is_number_unsigned()) << w.dump();
    EXPECT_FALSE(w.value("app", "").empty()) << w.dump();
    // The frame includes the window manager's decorations.
    EXPECT_GT(w["bounds"]["w"].get<int>(), 100) << w.dump();
    EXPECT_GT(w["bounds"]["h"].get<int>(), 100) << w.dump();
  }
  // The form asked for 560 × 720 at 60, 60; the decorations add a little.
  EXPECT_GE(form["bounds"]["w"].get<int>(), 560);
  EXPECT_LE(form["bounds"]["w"].get<int>(), 600);
  EXPECT_GE(form["bounds"]["h"].get<int>(), 720);
  EXPECT_LE(form["bounds"]["h"].get<int>(), 780);
}

TEST_F(RealDesktop, WindowInfoAndFocusApp) {

  for (const auto& [target, other] : {std::pair{form, factory}, std::pair{factory, form}}) {
    const json focused = call({{"cmd", "focusApp"}, {"pid", target["pid"]}, {"windowId", target["windowId"]}});
    EXPECT_EQ(focused, (json{{"id", focused["id"]}, {"ok", true}, {"frontmost", true}})) << target["title"];
    const json info = call({{"cmd", "windowInfo"}, {"windowId", target["windowId"]}});
    EXPECT_EQ(info.value("exists", false), true);
    EXPECT_EQ(info.value("pid", 0), target["pid"].get<int>());
    EXPECT_EQ(info["bounds"], target["bounds"]);
    EXPECT_EQ(info.value("frontmost", false), true) << target["title"];
    EXPECT_EQ(call({{"cmd", "windowInfo"}, {"windowId", other["windowId"]}}).value("frontmost", true), false);
  }
  EXPECT_EQ(call({{"cmd", "windowInfo"}, {"windowId", 12345}}).value("exists", true), false);
}

TEST_F(RealDesktop, ScreenshotOfACoveredWindowShowsItsOwnPixels) {
  EXPECT_EQ(call({{"cmd", "permissions"}}).value("screenRecording", false), true)
      << "Xvfb offers the Composite extension";
  // The widget factory is large and overlaps the form; take the form in
  // front, then behind it.
  auto shot = [&](const json& front) {
    call({{"cmd", "focusApp"}, {"pid", front["pid"]}, {"windowId", front["windowId"]}});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return call({{"cmd", "screenshot"}, {"windowId", form["windowId"]}, {"maxWidth", 400}});
  };
  const json inFront = shot(form);
  const json covered = shot(factory);
  for (const json& reply : {inFront, covered}) {
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump().substr(0, 200);
    EXPECT_EQ(reply["width"], 400);
    EXPECT_EQ(reply["height"], form["bounds"]["h"].get<int>() * 400 / form["bounds"]["w"].get<int>());
  }
  const test::Picture a = test::decodeJpeg(inFront["jpeg"]);
  const test::Picture b = test::decodeJpeg(covered["jpeg"]);
  ASSERT_EQ(a.width, 400);
  ASSERT_EQ(b.width, 400);
  ASSERT_EQ(a.rgb.size(), b.rgb.size());
  // Not a blank picture, and the same picture whether covered or not.
  int darkest = 3 * 255, brightest = 0;
  double difference = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      darkest = std::min(darkest, a.brightness(x, y));
      brightest = std::max(brightest, a.brightness(x, y));
      difference += std::abs(a.brightness(x, y) - b.brightness(x, y));
    }
  EXPECT_LT(darkest, 200);
  EXPECT_GT(brightest, 600);
  // Behind the factory the form is drawn in its inactive style, which
  // differs a little (about 9 per pixel here); what covers it would differ
  // by far more.
  EXPECT_LT(difference / (a.width * a.height), 25.0) << "the covered capture shows the form, not what covers it";
}

// The accessibility bus's flag that Chromium and Qt read when they start.
std::string busFlag() {
  FILE* out = popen("dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus "
                    "org.freedesktop.DBus.Properties.Get string:org.a11y.Status string:IsEnabled",
                    "r");
  std::string text;
  char chunk[256];
  while (out && fgets(chunk, sizeof chunk, out)) text += chunk;
  if (out) pclose(out);
  return text.find("boolean true") != std::string::npos ? "on" : text.find("boolean false") != std::string::npos ? "off" : "?";
}

TEST_F(RealDesktop, AskingForAccessibilitySwitchesTheBusOn) {
  ASSERT_EQ(std::system("dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus "
                        "org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled "
                        "variant:boolean:false >/dev/null"),
            0);
  ASSERT_EQ(busFlag(), "off");
  EXPECT_EQ(call({{"cmd", "permissions"}}).value("accessibility", false), true);
  EXPECT_EQ(busFlag(), "off") << "checking asks nothing";
  EXPECT_EQ(call({{"cmd", "requestPermissions"}, {"kind", "accessibility"}}).value("accessibility", false),
            true);
  EXPECT_EQ(busFlag(), "on");
}

TEST_F(RealDesktop, SnapshotOfTheWidgetFactory) {
  const json snapshot =
      call({{"cmd", "snapshot"}, {"pid", factory["pid"]}, {"windowId", factory["windowId"]}});
  ASSERT_EQ(snapshot.value("ok", false), true) << snapshot.dump().substr(0, 300);
  EXPECT_GT(snapshot.value("nodes", 0), 150);
  std::map<std::string, int> roles;
  for (const json& e : snapshot["elements"]) {
    ++roles[e["role"].get<std::string>()];
    EXPECT_GT(e["frame"]["w"].get<int>(), 0) << e.dump();
    EXPECT_GT(e["frame"]["h"].get<int>(), 0) << e.dump();
  }
  for (const char* role : {"button", "checkbox", "radio", "select", "slider", "stepper", "textfield"})
    EXPECT_GT(roles[role], 0) << role;
  EXPECT_TRUE(test::elementNamed(snapshot, "checkbox", "checkbutton").is_object());
  EXPECT_TRUE(test::elementNamed(snapshot, "radio", "radiobutton").is_object());
  bool choices = false;
  for (const json& e : snapshot["elements"])
    choices = choices || e.value("options", json()) == json{"Left", "Middle", "Right"};
  EXPECT_TRUE(choices) << "a combo box lists its options";
  // The buttons of the title bar GTK draws itself are the window's own, not
  // the application's: never listed, so never pressed.
  for (const char* name : {"Minimize", "Maximize", "Close"})
    EXPECT_FALSE(test::elementNamed(snapshot, "button", name).is_object()) << name;
  EXPECT_TRUE(test::elementNamed(snapshot, "radio", "Page 2").is_object()) << "the header bar's own controls stay";
}

// One walk of a window, in a read-ahead run or reading as it goes.
struct Walked {
  std::vector<json> elements;
  std::vector<std::string> texts;
  int nodes = 0;
};

Walked walkWindow(platform::Accessibility& ax, pid_t pid, bool readAhead) {
  const auto windows = ax.copyAttributeValue(ax.createApplication(pid), "AXWindows");
  const auto list = windows.value ? windows.value->elements() : std::nullopt;
  if (!list || list->empty()) return {};
  std::optional<platform::ReadAheadScope> run;
  if (readAhead) run.emplace(ax, Walker::readsFrameOf);
  Walker walker(ax, platform::Rect::make(0, 0, 4000, 4000));
  walker.walk(list->front(), {}, 0, {});
  resolveContext(walker);
  return {walker.elements, walker.texts, walker.nodes};
}

// Reading a window ahead, its calls overlapped, gives the walk exactly what
// reading attribute by attribute gives; and a run never answers from what
// an earlier run read.
TEST_F(RealDesktop, ReadingAheadChangesNothingAndNeverLingers) {
  auto desktop = platform::newSystemDesktop(platform::systemClock());
  platform::Accessibility& ax = desktop->accessibility();
  ASSERT_TRUE(ax.isProcessTrusted());
  for (pid_t pid : {factory_.pid, form_.pid}) {
    // No web area in a GTK window, whether the application searches its
    // tree or the tree is searched breadth first.
    const auto windows = ax.copyAttributeValue(ax.createApplication(pid), "AXWindows");
    ASSERT_TRUE(windows.value && windows.value->elements() && !windows.value->elements()->empty());
    const platform::Element first = windows.value->elements()->front();
    EXPECT_TRUE(ax.copyWebAreas(first)) << "GTK's bridge searches its own tree";
    EXPECT_FALSE(findWebArea(ax, first));
    EXPECT_FALSE(searchWebArea(ax, first));
    const Walked live = walkWindow(ax, pid, false);
    const Walked ahead = walkWindow(ax, pid, true);
    EXPECT_GT(live.nodes, 10);
    EXPECT_EQ(ahead.nodes, live.nodes);
    EXPECT_EQ(ahead.texts, live.texts);
    ASSERT_EQ(ahead.elements.size(), live.elements.size());
    for (size_t i = 0; i < live.elements.size(); ++i) EXPECT_EQ(ahead.elements[i], live.elements[i]);
  }

  // Change the complaint between two runs; the second run reads it.
  auto complaint = [&]() -> json {
    for (const json& e : walkWindow(ax, form_.pid, true).elements)
      if (e.value("name", "") == "Chief complaint") return e;
    return nullptr;
  };
  const json before = complaint();
  ASSERT_TRUE(before.is_object());
  std::optional<platform::Element> field;
  {
    platform::ReadAheadScope run(ax);
    Walker walker(ax, platform::Rect::make(0, 0, 4000, 4000));
    const auto windows = ax.copyAttributeValue(ax.createApplication(form_.pid), "AXWindows");
    walker.walk(windows.value->elements()->front(), {}, 0, {});
    for (const auto& [id, cached] : walker.refs)
      if (cached.el && walker.elements[std::stoul(id.substr(1)) - 1].value("name", "") == "Chief complaint")
        field = cached.el;
  }
  ASSERT_TRUE(field);
  const std::string text = before.value("value", "") + "x";
  ASSERT_EQ(ax.setAttributeValue(*field, "AXValue", platform::Value(text)), platform::AXError::success);
  EXPECT_EQ(complaint().value("value", ""), text);
  EXPECT_EQ(ax.setAttributeValue(*field, "AXValue", platform::Value(before.value("value", ""))), platform::AXError::success);
}

// The bridge's bulk listing stands in for most of the calls of a GTK
// window's read ahead; every fact the run keeps must equal what the calls
// alone read, object by object, in the children's order.
TEST_F(RealDesktop, TheBridgesListingReadsWhatTheCallsRead) {
  using namespace platform::atspi;
  Tree calls, listed;
  calls.setUseListings(false);
  ASSERT_TRUE(calls.connected() && listed.connected());
  for (pid_t pid : {factory_.pid, form_.pid}) {
    std::vector<std::unique_ptr<Facts>> owned;
    const Facts* app = calls.factsOf({calls.applicationOf(pid)}, CHILDREN, owned).front();
    ASSERT_FALSE(app->children.empty());
    const Ref window = app->children.front();
    EXPECT_TRUE(calls.bus().routes(window.bus)) << "calls go straight to the application";
    // A bridge starts its listing when it hears of a listener.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      listed.beginReadAhead();
      listed.readSubtree(window);
      if (listed.thisRun().listed > 0 || std::chrono::steady_clock::now() > deadline) break;
      listed.endReadAhead();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_GT(listed.thisRun().listed, 50U) << "the listing served the run";
    calls.beginReadAhead();
    calls.readSubtree(window);
    EXPECT_EQ(calls.thisRun().listed, 0U);
    const std::vector<Ref> compared = test::expectSameFacts(calls, listed, window);
    EXPECT_GT(compared.size(), 100U);
    // The listing's interfaces, which the walk does not ask for.
    for (const Ref& ref : compared) {
      const Facts* byListing = listed.readAhead(ref, INTERFACES);
      if (!byListing) continue;
      Facts own(ref);
      calls.load({&own}, INTERFACES);
      EXPECT_EQ(byListing->interfaces, own.interfaces) << ref.path;
    }
    calls.endReadAhead();
    listed.endReadAhead();
  }
}

}  // namespace
}  // namespace vanu
