// The helper on a real X11 desktop (run inside scripts/desktop), against
// gtk3-widget-factory and the intake form fixture: the window list, window
// facts and bringing an application forward, pictures, snapshots and the
// read-ahead, every action confirmed by the form's own output, and
// watching and recording the person.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/session.h"
#include "platform/desktop.h"
#include "platform/linux/input.h"
#include "snapshot/context_lines.h"
#include "snapshot/walker.h"
#include "support/picture.h"
#include "support/process.h"

namespace vanu {
namespace {

using nlohmann::json;
using test::Child;
using test::Session;

class RealDesktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    factory_ = test::spawnProgram("gtk3-widget-factory", {"gtk3-widget-factory"});
    form_ = test::spawnProgram("/usr/bin/python3", {"python3", "tests/fixtures/intake_form.py"});
    std::string buffer;
    std::vector<std::string> lines;
    test::readLines(form_.out, buffer, lines, 1, std::chrono::steady_clock::now() + std::chrono::seconds(20));
    formReady_ = !lines.empty() && lines[0] == "ready";
  }
  static void TearDownTestSuite() {
    factory_ = {};
    form_ = {};
  }

  // The window record of `pid`, once the window manager lists it and it is
  // on screen (a window is listed a moment before it is mapped).
  static json windowOf(Session& session, pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
      const json reply = session.call({{"cmd", "listWindows"}});
      for (const json& w : reply.value("windows", json::array()))
        if (w.value("pid", 0) == pid && w.value("onScreen", false)) return w;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return nullptr;
  }

  // Waits for the fixture to print `line` (it prints each change of its
  // state), past what it printed before.
  static bool formSays(const std::string& line, std::chrono::seconds within = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
      for (; formSeen_ < formLines_.size(); ++formSeen_)
        if (formLines_[formSeen_] == line) {
          ++formSeen_;
          return true;
        }
      test::readLines(form_.out, formBuffer_, formLines_, formLines_.size() + 1,
                      std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(200)));
    }
    return false;
  }
  // Forgets what the fixture printed so far.
  static void formQuiet() {
    test::readLines(form_.out, formBuffer_, formLines_, formLines_.size() + 1000,
                    std::chrono::steady_clock::now() + std::chrono::milliseconds(300));
    formSeen_ = formLines_.size();
  }

  static Child factory_;
  static Child form_;
  static bool formReady_;
  static std::string formBuffer_;
  static std::vector<std::string> formLines_;
  static size_t formSeen_;
};
Child RealDesktop::factory_;
Child RealDesktop::form_;
bool RealDesktop::formReady_ = false;
std::string RealDesktop::formBuffer_;
std::vector<std::string> RealDesktop::formLines_;
size_t RealDesktop::formSeen_ = 0;

TEST_F(RealDesktop, ListsApplicationWindowsWithOwnersTitlesAndBounds) {
  ASSERT_GT(factory_.pid, 0);
  ASSERT_TRUE(formReady_) << "the intake form fixture did not start (python3-gi, gir1.2-gtk-3.0)";
  Session session;
  const json factory = windowOf(session, factory_.pid);
  const json form = windowOf(session, form_.pid);
  ASSERT_TRUE(factory.is_object()) << "gtk3-widget-factory is listed, on screen";
  ASSERT_TRUE(form.is_object()) << "the intake form is listed, on screen";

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
  ASSERT_TRUE(formReady_);
  Session session;
  const json form = windowOf(session, form_.pid);
  const json factory = windowOf(session, factory_.pid);
  ASSERT_TRUE(form.is_object() && factory.is_object());

  for (const auto& [target, other] : {std::pair{form, factory}, std::pair{factory, form}}) {
    const json focused = session.call({{"cmd", "focusApp"}, {"pid", target["pid"]}, {"windowId", target["windowId"]}});
    EXPECT_EQ(focused, (json{{"id", focused["id"]}, {"ok", true}, {"frontmost", true}})) << target["title"];
    const json info = session.call({{"cmd", "windowInfo"}, {"windowId", target["windowId"]}});
    EXPECT_EQ(info.value("exists", false), true);
    EXPECT_EQ(info.value("pid", 0), target["pid"].get<int>());
    EXPECT_EQ(info["bounds"], target["bounds"]);
    EXPECT_EQ(info.value("frontmost", false), true) << target["title"];
    EXPECT_EQ(session.call({{"cmd", "windowInfo"}, {"windowId", other["windowId"]}}).value("frontmost", true), false);
  }
  EXPECT_EQ(session.call({{"cmd", "windowInfo"}, {"windowId", 12345}}).value("exists", true), false);
}

TEST_F(RealDesktop, ScreenshotOfACoveredWindowShowsItsOwnPixels) {
  ASSERT_TRUE(formReady_);
  Session session;
  EXPECT_EQ(session.call({{"cmd", "permissions"}}).value("screenRecording", false), true)
      << "Xvfb offers the Composite extension";
  const json form = windowOf(session, form_.pid);
  const json factory = windowOf(session, factory_.pid);
  ASSERT_TRUE(form.is_object() && factory.is_object());
  // The widget factory is large and overlaps the form; take the form in
  // front, then behind it.
  auto shot = [&](const json& front) {
    session.call({{"cmd", "focusApp"}, {"pid", front["pid"]}, {"windowId", front["windowId"]}});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return session.call({{"cmd", "screenshot"}, {"windowId", form["windowId"]}, {"maxWidth", 400}});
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
  Session session;
  EXPECT_EQ(session.call({{"cmd", "permissions"}}).value("accessibility", false), true);
  EXPECT_EQ(busFlag(), "off") << "checking asks nothing";
  EXPECT_EQ(session.call({{"cmd", "requestPermissions"}, {"kind", "accessibility"}}).value("accessibility", false),
            true);
  EXPECT_EQ(busFlag(), "on");
}

TEST_F(RealDesktop, SnapshotOfTheIntakeForm) {
  ASSERT_TRUE(formReady_);
  Session session;
  EXPECT_EQ(session.call({{"cmd", "permissions"}}).value("accessibility", false), true)
      << "the accessibility bus answers";
  const json form = windowOf(session, form_.pid);
  ASSERT_TRUE(form.is_object());
  const json snapshot = session.call({{"cmd", "snapshot"}, {"pid", form["pid"]}, {"windowId", form["windowId"]}});
  ASSERT_EQ(snapshot.value("ok", false), true) << snapshot.dump();
  EXPECT_EQ(snapshot["title"], "Intake — Vanu test fixture");

  const json complaint = test::elementNamed(snapshot, "textfield", "Chief complaint");
  ASSERT_TRUE(complaint.is_object()) << snapshot.dump();
  EXPECT_EQ(complaint["value"], "");
  EXPECT_EQ(complaint["context"], "Chief complaint");
  const json visit = test::elementNamed(snapshot, "select", "New patient");
  ASSERT_TRUE(visit.is_object()) << snapshot.dump();
  EXPECT_EQ(visit["options"], (json{"New patient", "Established patient", "Telehealth follow-up"}));
  EXPECT_EQ(visit["context"], "Visit type");
  EXPECT_TRUE(test::elementNamed(snapshot, "stepper", "Pain score").is_object()) << snapshot.dump();
  const json reviewed = test::elementNamed(snapshot, "checkbox", "Medications reviewed");
  ASSERT_TRUE(reviewed.is_object()) << snapshot.dump();
  EXPECT_EQ(reviewed["value"], "off");
  const json save = test::elementNamed(snapshot, "button", "Save");
  ASSERT_TRUE(save.is_object()) << snapshot.dump();
  // A button of the form's own is listed whatever its name.
  EXPECT_TRUE(test::elementNamed(snapshot, "button", "Close").is_object()) << snapshot.dump();
  // Frames are screen rectangles inside the window.
  for (const json& e : snapshot["elements"]) {
    EXPECT_GT(e["frame"]["w"].get<int>(), 0) << e.dump();
    EXPECT_GE(e["frame"]["x"].get<int>(), form["bounds"]["x"].get<int>()) << e.dump();
    EXPECT_LE(e["frame"]["x"].get<int>() + e["frame"]["w"].get<int>(),
              form["bounds"]["x"].get<int>() + form["bounds"]["w"].get<int>())
        << e.dump();
  }
  // The PIN field is neither listed nor read.
  EXPECT_EQ(snapshot.dump().find("4711"), std::string::npos);
  EXPECT_EQ(snapshot.dump().find("\u25cf"), std::string::npos);
  EXPECT_EQ(snapshot.dump().find("●"), std::string::npos);
}

TEST_F(RealDesktop, SnapshotOfTheWidgetFactory) {
  Session session;
  const json factory = windowOf(session, factory_.pid);
  ASSERT_TRUE(factory.is_object());
  const json snapshot =
      session.call({{"cmd", "snapshot"}, {"pid", factory["pid"]}, {"windowId", factory["windowId"]}});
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
  if (readAhead) run.emplace(ax);
  Walker walker(ax, platform::Rect::make(0, 0, 4000, 4000));
  walker.walk(list->front(), {}, 0, {});
  resolveContext(walker);
  return {walker.elements, walker.texts, walker.nodes};
}

// Reading a window ahead, its calls overlapped, gives the walk exactly what
// reading attribute by attribute gives; and a run never answers from what
// an earlier run read.
TEST_F(RealDesktop, ReadingAheadChangesNothingAndNeverLingers) {
  ASSERT_TRUE(formReady_);
  {
    Session session;
    ASSERT_TRUE(windowOf(session, factory_.pid).is_object());
    ASSERT_TRUE(windowOf(session, form_.pid).is_object());
  }
  auto desktop = platform::newSystemDesktop(platform::systemClock());
  platform::Accessibility& ax = desktop->accessibility();
  ASSERT_TRUE(ax.isProcessTrusted());
  for (pid_t pid : {factory_.pid, form_.pid}) {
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

// The first password field of the application's first window, read
// breadth first, with its path; the snapshot never lists it.
std::optional<std::pair<platform::Element, std::string>> passwordField(platform::Accessibility& ax, pid_t pid) {
  const auto windows = ax.copyAttributeValue(ax.createApplication(pid), "AXWindows");
  const auto list = windows.value ? windows.value->elements() : std::nullopt;
  if (!list || list->empty()) return std::nullopt;
  std::vector<std::pair<platform::Element, std::string>> queue{{list->front(), ""}};
  for (size_t at = 0; at < queue.size(); ++at) {
    const auto [element, path] = queue[at];
    const auto subrole = ax.copyAttributeValue(element, "AXSubrole");
    if (subrole.value && subrole.value->text() == "AXSecureTextField") return queue[at];
    const auto kids = ax.copyAttributeValue(element, "AXChildren");
    const auto children = kids.value ? kids.value->elements() : std::nullopt;
    for (size_t i = 0; children && i < children->size(); ++i)
      queue.emplace_back((*children)[i], path.empty() ? std::to_string(i) : path + "." + std::to_string(i));
  }
  return std::nullopt;
}

// Every action on the fixture, each confirmed by what the fixture itself
// says changed, not by the helper's reply alone.
TEST_F(RealDesktop, ActingOnTheIntakeForm) {
  ASSERT_TRUE(formReady_);
  Session session;
  const json form = windowOf(session, form_.pid);
  ASSERT_TRUE(form.is_object());
  const json snapshot = session.call({{"cmd", "snapshot"}, {"pid", form["pid"]}, {"windowId", form["windowId"]}});
  auto id = [&](const char* role, const char* name) {
    return test::elementNamed(snapshot, role, name).value("id", "");
  };
  auto perform = [&](json request) {
    request["cmd"] = "perform";
    request["pid"] = form["pid"];
    request["windowId"] = form["windowId"];
    return session.call(request);
  };
  // In front from the start: the helper gives the focus back to it after
  // each action.
  session.call({{"cmd", "focusApp"}, {"pid", form["pid"]}});
  formQuiet();

  // Typed through the keyboard, characters the keymap lacks included; the
  // empty text clears the field.
  const std::string complaint = "Knee pain – left, 3 days ✓";
  json reply = perform({{"action", "type"}, {"elementId", id("textfield", "Chief complaint")}, {"text", complaint}});
  EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
  EXPECT_TRUE(formSays("complaint " + complaint)) << reply.dump();
  reply = perform({{"action", "type"}, {"elementId", id("textfield", "Chief complaint")}, {"text", ""}});
  EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
  EXPECT_TRUE(formSays("complaint ")) << reply.dump();

  reply = perform({{"action", "click"}, {"elementId", id("checkbox", "Medications reviewed")}});
  EXPECT_TRUE(formSays("reviewed True")) << reply.dump();
  // A click by position, relative to the window.
  const json box = test::elementNamed(snapshot, "checkbox", "Medications reviewed");
  const json bounds = form["bounds"];
  reply = perform({{"action", "clickAt"},
                   {"x", box["frame"]["x"].get<int>() + 8 - bounds["x"].get<int>()},
                   {"y", box["frame"]["y"].get<int>() + box["frame"]["h"].get<int>() / 2 - bounds["y"].get<int>()}});
  EXPECT_TRUE(formSays("reviewed False")) << reply.dump();

  reply = perform({{"action", "select"}, {"elementId", id("select", "New patient")}, {"text", "Telehealth follow-up"}});
  EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
  EXPECT_TRUE(formSays("visit Telehealth follow-up")) << reply.dump();

  reply = perform({{"action", "type"}, {"elementId", id("stepper", "Pain score")}, {"text", "4"}});
  EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
  EXPECT_TRUE(formSays("pain 4")) << reply.dump();

  // Save is pressed by name, never by position.
  const json save = test::elementNamed(snapshot, "button", "Save");
  reply = perform({{"action", "clickAt"},
                   {"x", save["frame"]["x"].get<int>() + save["frame"]["w"].get<int>() / 2 - bounds["x"].get<int>()},
                   {"y", save["frame"]["y"].get<int>() + save["frame"]["h"].get<int>() / 2 - bounds["y"].get<int>()}});
  EXPECT_EQ(reply.value("ok", true), false) << reply.dump();
  EXPECT_FALSE(formSays("clicked Save", std::chrono::seconds(1)));
  reply = perform({{"action", "click"}, {"elementId", id("radio", "Office follow-up")}});
  EXPECT_TRUE(formSays("follow-up Office follow-up")) << reply.dump();
  // The wheel, in the middle of the window, over the history.
  reply = perform({{"action", "scroll"}});
  EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
  EXPECT_TRUE(formSays("scrolled")) << reply.dump();

  // The PIN field is not listed; named by its path it is still refused,
  // and nothing reaches it.
  {
    auto desktop = platform::newSystemDesktop(platform::systemClock());
    const auto pin = passwordField(desktop->accessibility(), form_.pid);
    ASSERT_TRUE(pin);
    const std::string pinPath = pin->second;
    reply = perform({{"action", "type"}, {"elementPath", pinPath}, {"text", "1234"}});
    EXPECT_EQ(reply, (json{{"ok", false}, {"error", "Vanu never types into password fields."}, {"id", reply["id"]}}));
    EXPECT_FALSE(formSays("pin changed", std::chrono::seconds(1)));
  }

  // The widget factory, started first, gets the focus back after each
  // action and may cover the form; bring the form forward.
  session.call({{"cmd", "focusApp"}, {"pid", form["pid"]}});
  reply = perform({{"action", "click"}, {"elementId", id("button", "Save")}});
  EXPECT_TRUE(formSays("clicked Save")) << reply.dump();

  // Return in the focused field is a key the fixture hears.
  perform({{"action", "type"}, {"elementId", id("textfield", "Chief complaint")}, {"text", "x"}});
  session.call({{"cmd", "focusApp"}, {"pid", form["pid"]}});
  reply = perform({{"action", "key"}, {"text", "Return"}});
  EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
  EXPECT_TRUE(formSays("entered x")) << reply.dump();
}

// Presses go through accessibility and take effect, and keys never land in
// another field: each confirmed by what the fixture itself says.
TEST_F(RealDesktop, PressesTakeEffectAndKeysLandOnlyInTheirField) {
  ASSERT_TRUE(formReady_);
  Session session;
  const json form = windowOf(session, form_.pid);
  ASSERT_TRUE(form.is_object());
  const json snapshot = session.call({{"cmd", "snapshot"}, {"pid", form["pid"]}, {"windowId", form["windowId"]}});
  auto perform = [&](json request, const char* role, const char* name) {
    request["cmd"] = "perform";
    request["pid"] = form["pid"];
    request["windowId"] = form["windowId"];
    request["elementId"] = test::elementNamed(snapshot, role, name).value("id", "");
    return session.call(request);
  };
  session.call({{"cmd", "focusApp"}, {"pid", form["pid"]}});
  formQuiet();

  struct Press {
    const char* action;
    const char* role;
    const char* name;
    const char* says;
  };
  // Whichever radio button is off first, so that each press changes one.
  const bool officeOn = test::elementNamed(snapshot, "radio", "Office follow-up").value("value", "") == "on";
  const char* first = officeOn ? "Phone follow-up" : "Office follow-up";
  const char* second = officeOn ? "Office follow-up" : "Phone follow-up";
  const std::string saysFirst = std::string("follow-up ") + first, saysSecond = std::string("follow-up ") + second;
  const Press presses[] = {
      {"select", "radio", first, saysFirst.c_str()},
      {"click", "radio", second, saysSecond.c_str()},
      {"select", "checkbox", "Medications reviewed", nullptr},
      {"click", "checkbox", "Medications reviewed", nullptr},
      {"click", "button", "Close", "clicked Close"},
  };
  bool reviewed = test::elementNamed(snapshot, "checkbox", "Medications reviewed").value("value", "") == "on";
  for (const Press& p : presses) {
    const json reply = perform({{"action", p.action}}, p.role, p.name);
    EXPECT_EQ(reply.value("method", ""), "ax") << p.action << " " << p.name << ": " << reply.dump();
    if (!p.says) reviewed = !reviewed;
    const std::string says = p.says ? p.says : std::string("reviewed ") + (reviewed ? "True" : "False");
    EXPECT_TRUE(formSays(says)) << p.action << " " << p.name << ": " << reply.dump();
  }

  // The focus left in the PIN field, then typing meant for a field that
  // takes neither the focus nor the text: the PIN stays as it was.
  {
    auto desktop = platform::newSystemDesktop(platform::systemClock());
    const auto pin = passwordField(desktop->accessibility(), form_.pid);
    ASSERT_TRUE(pin);
    ASSERT_EQ(desktop->accessibility().setAttributeValue(pin->first, "AXFocused", platform::Value(true)),
              platform::AXError::success);
  }
  formQuiet();
  for (const char* text : {"abc", ""}) {
    const json reply = perform({{"action", "type"}, {"text", text}}, "textfield", "Referred by");
    EXPECT_EQ(reply.value("ok", true), false) << reply.dump();
  }
  EXPECT_FALSE(formSays("pin changed", std::chrono::seconds(1)));
}

// The person's own presses come from another client of the display (this
// test's own synthetic input, which the helper did not post); the helper's
// actions never count as the person's.
TEST_F(RealDesktop, WatchingAndRecordingThePerson) {
  ASSERT_TRUE(formReady_);
  Session session;
  const json form = windowOf(session, form_.pid);
  ASSERT_TRUE(form.is_object());
  const auto person = platform::x11::Input::open();
  ASSERT_TRUE(person);
  ASSERT_EQ(session.call({{"cmd", "permissions"}}).value("inputMonitoring", false), true);
  session.call({{"cmd", "focusApp"}, {"pid", form["pid"]}});
  const json snapshot = session.call({{"cmd", "snapshot"}, {"pid", form["pid"]}, {"windowId", form["windowId"]}});
  const json box = test::elementNamed(snapshot, "checkbox", "Medications reviewed");
  const json field = test::elementNamed(snapshot, "textfield", "Chief complaint");
  ASSERT_TRUE(box.is_object() && field.is_object()) << snapshot.dump();
  auto middle = [](const json& e) {
    return platform::Point{e["frame"]["x"].get<double>() + 8, e["frame"]["y"].get<double>() + e["frame"]["h"].get<double>() / 2};
  };
  auto personClicks = [&](platform::Point at) {
    person->move(at);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    person->button(1, true, 0);
    person->button(1, false, 0);
  };
  auto kinds = [](const std::vector<json>& events, const std::string& event) {
    std::vector<std::string> out;
    for (const json& e : events)
      if (e["event"] == event) out.push_back(e.value("kind", e["event"].get<std::string>()));
    return out;
  };

  ASSERT_EQ(session.call({{"cmd", "watch"}, {"on", true}}).value("ok", false), true);
  // The helper's own click and typing.
  session.call({{"cmd", "perform"}, {"pid", form["pid"]}, {"windowId", form["windowId"]}, {"action", "clickAt"},
                {"x", middle(box).x - form["bounds"]["x"].get<double>()},
                {"y", middle(box).y - form["bounds"]["y"].get<double>()}});
  session.call({{"cmd", "perform"}, {"pid", form["pid"]}, {"windowId", form["windowId"]}, {"action", "type"},
                {"elementId", field["id"]}, {"text", "ab"}});
  EXPECT_TRUE(kinds(session.events(std::chrono::milliseconds(500)), "person-input").empty());

  // The person's.
  session.call({{"cmd", "focusApp"}, {"pid", form["pid"]}});
  personClicks(middle(box));
  person->key(53, true, 0, 0);  // Escape
  person->key(53, false, 0, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::vector<json> watched = session.events(std::chrono::milliseconds(300));
  EXPECT_EQ(kinds(watched, "person-input"), (std::vector<std::string>{"mouse"}));
  EXPECT_EQ(kinds(watched, "escape").size(), 1u);
  for (const json& e : watched)
    if (e["event"] == "person-input") {
      EXPECT_EQ(e["pid"], form["pid"]) << e.dump();
    }
  session.call({{"cmd", "watch"}, {"on", false}});

  // Recording: the person's click and typing, never the characters.
  const size_t before = session.events().size();
  ASSERT_EQ(session.call({{"cmd", "record"}, {"on", true}, {"pid", form["pid"]}}).value("ok", false), true);
  personClicks(middle(box));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // An entry takes the focus from a click on its text, not on its border.
  personClicks({field["frame"]["x"].get<double>() + field["frame"]["w"].get<double>() / 2, middle(field).y});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  person->type(u"zq", 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  session.call({{"cmd", "record"}, {"on", false}});
  std::vector<json> recorded = session.events(std::chrono::milliseconds(300));
  recorded.erase(recorded.begin(), recorded.begin() + static_cast<long>(before));
  std::string all;
  for (const json& e : recorded) all += e.dump() + "\n";
  bool clickedBox = false, typedInField = false;
  for (const json& e : recorded) {
    if (e["event"] != "rec") continue;
    clickedBox = clickedBox || (e["kind"] == "click" && e["role"] == "checkbox" && e["name"] == "Medications reviewed");
    typedInField = typedInField || (e["kind"] == "type" && e["role"] == "textfield" && e["name"] == "Chief complaint");
  }
  EXPECT_TRUE(clickedBox) << all;
  EXPECT_TRUE(typedInField) << all;
  EXPECT_EQ(all.find('z'), std::string::npos) << all;
  EXPECT_EQ(all.find('q'), std::string::npos) << all;
}

}  // namespace
}  // namespace vanu
