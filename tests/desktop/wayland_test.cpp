// The helper on GNOME's Wayland session (run inside `scripts/desktop
// wayland`): the intake form twice, once as a Wayland client and once
// through Xwayland as an X11 client, read and acted on through the same
// protocol. The form prints each change of its state, so every action is
// confirmed by the application itself.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/session.h"
#include "support/picture.h"
#include "support/process.h"

namespace vanu::test {
namespace {

using namespace std::chrono_literals;

struct Form {
  Child process;
  std::string buffer;
  std::vector<std::string> lines;
  size_t seen = 0;

  // Waits for the form to print `line`, past what it printed before.
  bool says(const std::string& line, std::chrono::seconds within = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
      for (; seen < lines.size(); ++seen)
        if (lines[seen] == line) {
          ++seen;
          return true;
        }
      readLines(process.out, buffer, lines, lines.size() + 1,
                std::min(deadline, std::chrono::steady_clock::now() + 200ms));
    }
    return false;
  }
};

class Wayland : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NE(std::getenv("WAYLAND_DISPLAY"), nullptr) << "runs inside scripts/desktop wayland";
    for (const char* backend : {"wayland", "x11"}) {
      setenv("GDK_BACKEND", backend, 1);
      Form& form = forms_[backend == std::string("x11")];
      form.process = spawnProgram("/usr/bin/python3", {"python3", "tests/fixtures/intake_form.py"});
      readLines(form.process.out, form.buffer, form.lines, 1, std::chrono::steady_clock::now() + 20s);
      form.seen = form.lines.size();
    }
    unsetenv("GDK_BACKEND");
  }
  static void TearDownTestSuite() {
    for (Form& f : forms_) f.process = {};
  }

  void SetUp() override {
    ASSERT_FALSE(form().lines.empty()) << GetParam() << " form did not start";
    ASSERT_EQ(form().lines[0], "ready");
    session.emplace();
    window = windowOf(form().process.pid);
    ASSERT_TRUE(window.is_object()) << "the form is listed, on screen";
  }

  Form& form() { return forms_[GetParam() == std::string("x11")]; }
  json call(json request) { return session->call(std::move(request)); }
  json snapshot() { return call({{"cmd", "snapshot"}, {"pid", window["pid"]}, {"windowId", window["windowId"]}}); }
  json windowOf(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const json& w : call({{"cmd", "listWindows"}}).value("windows", json::array()))
        if (w.value("pid", 0) == pid && w.value("onScreen", false)) return w;
      std::this_thread::sleep_for(200ms);
    }
    return nullptr;
  }

  std::optional<Session> session;
  json window;
  inline static Form forms_[2];  // Wayland, X11
};

// Whether the compositor offers pictures of windows: KWin 6 offers
// ScreenShot2 only with its screenshot effect, which needs a GPU render
// node. Asked of KWin once, well after it started (it loads its effects
// after it takes its bus name).
bool picturesOffered() {
  static const bool offered = [] {
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    if (!desktop || std::string(desktop) != "KDE") return true;
    for (int ask = 0; ask < 10; ++ask, std::this_thread::sleep_for(300ms))
      if (std::system("dbus-send --session --print-reply --dest=org.kde.KWin /org/kde/KWin/ScreenShot2 "
                      "org.freedesktop.DBus.Introspectable.Introspect 2>/dev/null | "
                      "grep -q org.kde.KWin.ScreenShot2") == 0)
        return true;
    return false;
  }();
  return offered;
}

TEST_P(Wayland, ListedWithTheCompositorsFrameAndItsPermissions) {
  const json& b = window["bounds"];
  EXPECT_GT(b.value("w", 0), 400);
  EXPECT_GT(b.value("h", 0), 400);
  EXPECT_EQ(window.value("title", ""), "Intake — Vanu test fixture");
  json permissions = call({{"cmd", "permissions"}});
  permissions.erase("id");
  EXPECT_EQ(permissions, (json{{"ok", true},
                               {"accessibility", true},
                               {"screenRecording", picturesOffered()},
                               {"inputMonitoring", false}}));
}

TEST_P(Wayland, ReadsControlsWhereTheyAreOnScreenAndActsOnThem) {
  const json read = snapshot();
  ASSERT_EQ(read.value("ok", false), true) << read.dump();
  const json save = elementNamed(read, "button", "Save");
  ASSERT_TRUE(save.is_object()) << read.dump();
  // Title-bar buttons GTK draws itself are not listed; the form's own
  // Close button is.
  EXPECT_TRUE(elementNamed(read, "button", "Minimize").is_null());
  const json& b = window["bounds"];
  // The window's bounds are its frame, as listed and pictured, not its
  // buffer with the shadows GTK draws around it.
  EXPECT_EQ(read["bounds"], b) << read["bounds"];
  const json& f = save["frame"];
  EXPECT_GE(f.value("x", 0), b.value("x", 0));
  EXPECT_GE(f.value("y", 0), b.value("y", 0));
  EXPECT_LE(f.value("x", 0) + f.value("w", 0), b.value("x", 0) + b.value("w", 0));
  EXPECT_LE(f.value("y", 0) + f.value("h", 0), b.value("y", 0) + b.value("h", 0));

  // The point at the listed place is the button (so it is refused: a
  // committing button is pressed by name only), and a real click at a
  // check box's listed place lands on it.
  auto clickAt = [&](const json& element, double dx) {
    const json& at = element["frame"];
    return call({{"cmd", "perform"}, {"pid", window["pid"]}, {"windowId", window["windowId"]}, {"action", "clickAt"},
                 {"x", at.value("x", 0.0) - b.value("x", 0.0) + dx},
                 {"y", at.value("y", 0.0) - b.value("y", 0.0) + at.value("h", 0.0) / 2}});
  };
  call({{"cmd", "focusApp"}, {"pid", window["pid"]}, {"windowId", window["windowId"]}});
  EXPECT_EQ(clickAt(save, f.value("w", 0.0) / 2).value("error", ""),
            "That spot is a \"Save\" button, which Vanu only presses by name, not by position.");
  const json box = elementNamed(read, "checkbox", "Medications reviewed");
  ASSERT_TRUE(box.is_object()) << read.dump();
  const json clicked = clickAt(box, 8);
  EXPECT_EQ(clicked.value("method", ""), "mouse") << clicked.dump();
  EXPECT_TRUE(form().says("reviewed True"));
  EXPECT_TRUE(clickAt(box, 8).value("ok", false));
  EXPECT_TRUE(form().says("reviewed False"));

  const json pressed = call({{"cmd", "perform"}, {"pid", window["pid"]}, {"windowId", window["windowId"]},
                             {"action", "click"}, {"elementId", save["id"]}});
  EXPECT_EQ(pressed.value("ok", false), true) << pressed.dump();
  EXPECT_TRUE(form().says("clicked Save"));

  const json field = elementNamed(read, "textfield", "Chief complaint");
  ASSERT_TRUE(field.is_object()) << read.dump();
  const json typed = call({{"cmd", "perform"}, {"pid", window["pid"]}, {"windowId", window["windowId"]},
                           {"action", "type"}, {"elementId", field["id"]}, {"text", "Knee pain"}});
  EXPECT_EQ(typed.value("ok", false), true) << typed.dump();
  EXPECT_TRUE(form().says("complaint Knee pain"));

  // No key can be sent to a process in the background on Wayland: the
  // form comes forward for the key, which it then takes.
  const json other = windowOf(forms_[GetParam() != std::string("x11")].process.pid);
  call({{"cmd", "focusApp"}, {"pid", other["pid"]}, {"windowId", other["windowId"]}});
  call({{"cmd", "perform"}, {"pid", window["pid"]}, {"windowId", window["windowId"]}, {"action", "click"},
        {"elementId", field["id"]}});
  const json entered = call({{"cmd", "perform"}, {"pid", window["pid"]}, {"windowId", window["windowId"]},
                             {"action", "key"}, {"text", "return"}});
  EXPECT_EQ(entered.value("method", ""), "keys") << entered.dump();
  EXPECT_TRUE(form().says("entered Knee pain"));
}

// With no way to watch the person's input on Wayland, the helper asks
// the compositor how long no input has come (mutter's idle monitor, KWin's
// idle protocol): real input for an application in the background waits
// until the person has paused.
TEST_P(Wayland, RealInputWaitsForThePersonsPause) {
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  Child person = desktop && std::string(desktop) == "KDE"
                     ? spawnProgram(VANU_KDE_PERSON, {VANU_KDE_PERSON})
                     : spawnProgram("/usr/bin/python3", {"python3", "tests/fixtures/gnome_person.py"});
  std::string buffer;
  std::vector<std::string> said;
  readLines(person.out, buffer, said, 1, std::chrono::steady_clock::now() + 10s);
  ASSERT_EQ(said, std::vector<std::string>{"ready"}) << "the person's remote-desktop session";
  const json read = snapshot();
  const json box = elementNamed(read, "checkbox", "Medications reviewed");
  ASSERT_TRUE(box.is_object()) << read.dump();
  const json other = windowOf(forms_[GetParam() != std::string("x11")].process.pid);
  call({{"cmd", "focusApp"}, {"pid", other["pid"]}, {"windowId", other["windowId"]}});

  const std::string move = "move 1.5\n";
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(write(person.in, move.data(), move.size()), static_cast<ssize_t>(move.size()));
  const json& at = box["frame"];
  const json clicked = call({{"cmd", "perform"}, {"pid", window["pid"]}, {"windowId", window["windowId"]},
                             {"action", "clickAt"}, {"x", at.value("x", 0.0) - window["bounds"].value("x", 0.0) + 8},
                             {"y", at.value("y", 0.0) - window["bounds"].value("y", 0.0) + at.value("h", 0.0) / 2}});
  const auto answered = std::chrono::steady_clock::now();
  EXPECT_EQ(clicked.value("method", ""), "mouse") << clicked.dump();
  EXPECT_TRUE(form().says("reviewed True"));
  // 1.5 s of the person's moves, then the 0.8 s pause.
  EXPECT_GE(answered - started, 2000ms);
  readLines(person.out, buffer, said, 2, std::chrono::steady_clock::now() + 5s);
  EXPECT_EQ(said.back(), "still");
  call({{"cmd", "perform"}, {"pid", window["pid"]}, {"windowId", window["windowId"]}, {"action", "click"},
        {"elementId", box["id"]}});
  EXPECT_TRUE(form().says("reviewed False"));
}

TEST_P(Wayland, PicturesTheWindowAlone) {
  const json shot = call({{"cmd", "screenshot"}, {"windowId", window["windowId"]}, {"maxWidth", 400}});
  // Where no picture can be had, none is claimed.
  if (!picturesOffered()) {
    EXPECT_EQ(shot, (json{{"id", shot["id"]}, {"ok", false}, {"error", "no-screen-recording"}}));
    return;
  }
  ASSERT_EQ(shot.value("ok", false), true) << shot.dump().substr(0, 300);
  EXPECT_EQ(shot.value("width", 0), 400);
  const Picture picture = decodeJpeg(shot["jpeg"]);
  ASSERT_EQ(picture.width, 400);
  // The form's light background fills the picture; its dark text and
  // controls stand out in it.
  int dark = 0, light = 0;
  for (int y = 0; y < picture.height; y += 2)
    for (int x = 0; x < picture.width; x += 2) (picture.brightness(x, y) < 300 ? dark : light) += 1;
  EXPECT_GT(light, dark);
  EXPECT_GT(dark, 20);
}

TEST_P(Wayland, BringsTheWindowForward) {
  const json other = windowOf(forms_[GetParam() != std::string("x11")].process.pid);
  ASSERT_TRUE(other.is_object());
  for (const json& w : {other, window}) {
    const json front = call({{"cmd", "focusApp"}, {"pid", w["pid"]}, {"windowId", w["windowId"]}});
    EXPECT_EQ(front.value("frontmost", false), true) << front.dump();
    EXPECT_EQ(call({{"cmd", "windowInfo"}, {"windowId", w["windowId"]}}).value("frontmost", false), true);
  }
}

TEST_P(Wayland, WatchingThePersonIsNotPossible) {
  EXPECT_EQ(call({{"cmd", "watch"}, {"on", true}}).value("monitor", true), false);
  EXPECT_EQ(call({{"cmd", "record"}, {"on", true}, {"pid", window["pid"]}}).value("error", ""), "no-input-monitoring");
}

INSTANTIATE_TEST_SUITE_P(BothKinds, Wayland, ::testing::Values("wayland", "x11"));

// Windows are listed front to back: the newest in front, then the one
// brought forward, on each compositor.
TEST(WaylandStacking, ListsTheWindowsFrontToBack) {
  Session session;
  Child first = spawnProgram("/usr/bin/python3", {"python3", "tests/fixtures/gtk3_form.py"});
  std::this_thread::sleep_for(3s);
  Child second = spawnProgram("/usr/bin/python3", {"python3", "tests/fixtures/order_form.py"});
  auto order = [&] {
    std::vector<pid_t> pids;
    for (const json& w : session.call({{"cmd", "listWindows"}}).value("windows", json::array()))
      if (w.value("pid", 0) == first.pid || w.value("pid", 0) == second.pid) pids.push_back(w["pid"]);
    return pids;
  };
  std::vector<pid_t> listed;
  for (const auto until = std::chrono::steady_clock::now() + 20s;
       listed.size() < 2 && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(200ms))
    listed = order();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(order(), (std::vector<pid_t>{second.pid, first.pid})) << "the newest window in front";
  session.call({{"cmd", "focusApp"}, {"pid", first.pid}});
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(order(), (std::vector<pid_t>{first.pid, second.pid})) << "the window brought forward in front";
}

// The extension answers the helper only: any other program of the session
// is refused before anything is read.
TEST(WaylandExtension, RefusesAnyOtherCaller) {
  Child asker = spawnProgram("dbus-send", {"dbus-send", "--session", "--print-reply", "--dest=org.vanu.Helper1",
                                           "/org/vanu/Helper1", "org.vanu.Helper1.Windows"});
  std::string out, err;
  std::vector<std::string> lines, errors;
  readLines(asker.out, out, lines, 100, std::chrono::steady_clock::now() + 5s);
  readLines(asker.err, err, errors, 100, std::chrono::steady_clock::now() + 1s);
  const int status = asker.wait();
  EXPECT_NE(status, 0);
  std::string said;
  for (const std::string& l : errors) said += l;
  EXPECT_NE(said.find("AccessDenied"), std::string::npos) << said;
  for (const std::string& l : lines) EXPECT_EQ(l.find("Intake"), std::string::npos) << "no title leaked";
}

// On KDE Plasma (run inside `scripts/desktop kde`), KWin grants input and
// pictures to an executable a desktop entry names. A copy of the helper
// that none names says what it lacks and how to mend it, and claims no
// action.
TEST(KdeSetUp, WithoutTheEntryTheHelperSaysWhatIsMissing) {
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  if (!desktop || std::string(desktop) != "KDE") GTEST_SKIP() << "runs inside scripts/desktop kde";
  char folder[] = "/tmp/vanu-unnamed-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string copy = std::string(folder) + "/vanu-helper";
  std::filesystem::copy_file(helperPath(), copy);
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  setenv("GDK_BACKEND", "wayland", 1);
  Form form;
  form.process = spawnProgram("/usr/bin/python3", {"python3", "tests/fixtures/intake_form.py"});
  unsetenv("GDK_BACKEND");
  ASSERT_TRUE(form.says("ready", 20s));
  Child helper = spawnProgram(copy, {copy});
  std::string buffer, errors;
  std::vector<std::string> lines, said;
  readLines(helper.out, buffer, lines, 1, std::chrono::steady_clock::now() + 20s);
  auto call = [&](json request) {
    const std::string line = request.dump() + "\n";
    EXPECT_EQ(write(helper.in, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    readLines(helper.out, buffer, lines, lines.size() + 1, std::chrono::steady_clock::now() + 20s);
    return json::parse(lines.back(), nullptr, false);
  };
  json window;
  for (int i = 0; i < 50 && !window.is_object(); ++i, std::this_thread::sleep_for(200ms)) {
    const json listed = call({{"id", 1}, {"cmd", "listWindows"}});
    EXPECT_EQ(listed.value("screenRecording", true), false) << listed.dump();
    for (const json& w : listed.value("windows", json::array()))
      if (w.value("pid", 0) == form.process.pid) window = w;
  }
  ASSERT_TRUE(window.is_object()) << "the form is listed all the same";
  const json clicked = call({{"id", 2}, {"cmd", "perform"}, {"pid", window["pid"]}, {"windowId", window["windowId"]},
                             {"action", "clickAt"}, {"x", 40}, {"y", 60}});
  EXPECT_EQ(clicked.value("ok", true), false) << clicked.dump();
  EXPECT_FALSE(clicked.value("error", "").empty()) << clicked.dump();
  readLines(helper.err, errors, said, 100, std::chrono::steady_clock::now() + 1s);
  std::string told;
  for (const std::string& l : said) told += l;
  EXPECT_NE(told.find("--install-kde-integration"), std::string::npos) << told;
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

// The GTK 3 form started as a Wayland client, listed, read, clicked at a
// point and refused at its committing button, and pictured: its frames
// where it drew them (`drawnPerUnit` of its pixels to the compositor's
// unit), its picture at its monitor's pixels (`pixelsPerUnit`). `place`,
// where given, moves the form's window once it is shown.
void checkTheFormAtItsScale(Session& session, double drawnPerUnit, double pixelsPerUnit,
                            const std::function<void(pid_t)>& place = {}) {
  setenv("GDK_BACKEND", "wayland", 1);
  Form form;
  form.process = spawnProgram("/usr/bin/python3", {"python3", "tests/fixtures/gtk3_form.py"});
  unsetenv("GDK_BACKEND");
  ASSERT_TRUE(form.says("ready", 20s)) << "the form started";
  json window;
  for (int i = 0; i < 50 && !window.is_object(); ++i, std::this_thread::sleep_for(200ms))
    for (const json& w : session.call({{"cmd", "listWindows"}}).value("windows", json::array()))
      if (w.value("pid", 0) == form.process.pid) window = w;
  ASSERT_TRUE(window.is_object()) << "the form is listed";
  if (place) {
    const json before = window["bounds"];
    place(form.process.pid);
    for (int i = 0; i < 50 && window["bounds"] == before; ++i, std::this_thread::sleep_for(100ms))
      for (const json& w : session.call({{"cmd", "listWindows"}}).value("windows", json::array()))
        if (w.value("pid", 0) == form.process.pid) window = w;
    ASSERT_NE(window["bounds"], before) << "the form moved";
  }
  const json read = session.call({{"cmd", "snapshot"}, {"pid", window["pid"]}, {"windowId", window["windowId"]}});
  const json urgent = elementNamed(read, "checkbox", "Urgent"), save = elementNamed(read, "button", "Save draft");
  ASSERT_TRUE(urgent.is_object() && save.is_object()) << read.dump();
  // A Wayland client knows its size on screen, not its place.
  for (const std::string& line : form.lines)
    if (line.rfind("at Save draft ", 0) == 0) {
      std::istringstream drawn(line.substr(14));
      double x, y, w, h;
      drawn >> x >> y >> w >> h;
      EXPECT_NEAR(save["frame"].value("w", 0.0), w / drawnPerUnit, 2) << line << " " << save;
      EXPECT_NEAR(save["frame"].value("h", 0.0), h / drawnPerUnit, 2) << line << " " << save;
    }
  auto clickAtCentre = [&](const json& e) {
    session.call({{"cmd", "focusApp"}, {"pid", window["pid"]}, {"windowId", window["windowId"]}});
    json request = clickAtCentreOf(window, e);
    request.update({{"cmd", "perform"}, {"pid", window["pid"]}, {"windowId", window["windowId"]}});
    return session.call(request);
  };
  const json clicked = clickAtCentre(urgent);
  EXPECT_EQ(clicked.value("ok", false), true) << clicked.dump();
  EXPECT_TRUE(form.says("urgent 1")) << "the click reached the check box on its monitor, " << window["bounds"];
  EXPECT_EQ(clickAtCentre(save).value("ok", true), false) << "refused at the committing button";
  EXPECT_FALSE(form.says("saved", 1s));

  // The whole frame at the monitor's pixels, the ticked box where its
  // frame says.
  const json shot = session.call({{"cmd", "screenshot"}, {"windowId", window["windowId"]}, {"maxWidth", 4000}});
  const double pixels = pixelsPerUnit;
  EXPECT_NEAR(shot.value("width", 0), window["bounds"].value("w", 0.0) * pixels, 1) << shot.dump().substr(0, 200);
  const Picture picture = decodeJpeg(shot.value("jpeg", ""));
  ASSERT_GT(picture.width, 0);
  bool blue = false;
  const json& box = urgent["frame"];
  const double left = box.value("x", 0.0) - window["bounds"].value("x", 0.0);
  const double top = box.value("y", 0.0) - window["bounds"].value("y", 0.0);
  for (double y = top; y < top + box.value("h", 0.0); ++y)
    for (double x = left; x < left + box.value("h", 0.0); ++x) {
      const int px = static_cast<int>(x * pixels), py = static_cast<int>(y * pixels);
      if (px >= picture.width || py >= picture.height) continue;
      const size_t at = (static_cast<size_t>(py) * static_cast<size_t>(picture.width) + static_cast<size_t>(px)) * 3;
      blue = blue || picture.rgb[at + 2] > picture.rgb[at] + 80;
    }
  EXPECT_TRUE(blue) << "the ticked box is pictured within its frame";
}

// Two monitors (run with VANU_MONITORS naming a 2560x1600 one and a
// 1280x800 one), laid out by the test after the helper started: real input reaches a window
// wherever it stands, through the stream of the monitor under the point,
// measured from that monitor's corner; on a monitor at scale 2 in mutter's
// physical layout, where a Wayland client measures in units of two pixels,
// and on one at 1.25 in its logical layout, frames are where the form drew
// them, a click lands there, and the picture has the monitor's pixels.
struct MonitorLayout {
  const char* name;                   // monitors.py's argument
  std::vector<std::string> monitors;  // what it prints: "x y scale primary"
  double drawnPerUnit;                // the form's pixels per compositor unit
  double pixelsPerUnit;               // the monitor's
};

class WaylandMonitors : public ::testing::TestWithParam<MonitorLayout> {};

TEST_P(WaylandMonitors, FramesAndPointsOnTheMonitorUnderThem) {
  ASSERT_NE(std::getenv("WAYLAND_DISPLAY"), nullptr) << "runs inside scripts/desktop wayland";
  // The helper starts before the layout changes, as when a laptop is
  // docked while it runs.
  Session session;
  {
    Child layout = spawnProgram("/usr/bin/python3", {"python3", "tests/fixtures/monitors.py", GetParam().name});
    std::string buffer;
    std::vector<std::string> monitors;
    // The script gives up after 40 s of a mutter too busy to settle.
    readLines(layout.out, buffer, monitors, GetParam().monitors.size(), std::chrono::steady_clock::now() + 50s);
    std::string errors;
    std::vector<std::string> said;
    if (monitors != GetParam().monitors) readLines(layout.err, errors, said, 20, std::chrono::steady_clock::now() + 1s);
    ASSERT_EQ(monitors, GetParam().monitors) << "the layout script said: " << testing::PrintToString(said);
  }
  std::this_thread::sleep_for(1s);
  checkTheFormAtItsScale(session, GetParam().drawnPerUnit, GetParam().pixelsPerUnit);
}

// KWin with two outputs side by side at the scale VANU_KDE_SCALE names
// (run inside `scripts/desktop kde` with VANU_KDE_OUTPUTS=2): a Wayland
// client measures in the compositor's units, input reaches the second
// output, and pictures come at the output's pixels.
TEST(KdeScale, TheFormOnTheSecondOutputAtItsScale) {
  const char* scale = std::getenv("VANU_KDE_SCALE");
  if (!scale) GTEST_SKIP() << "runs inside scripts/desktop kde with VANU_KDE_SCALE";
  Session session;
  // Moved as a person would drag it, by KWin itself.
  auto toSecondOutput = [](pid_t pid) {
    const std::string script = "/tmp/vanu-move-" + std::to_string(getpid()) + ".js";
    // In Plasma 5's words or in Plasma 6's (outputs as objects, the
    // script's object under /Scripting).
    std::ofstream(script) << "var six = !!workspace.windowList;\n"
                             "var l = six ? workspace.windowList() : workspace.clientList();\n"
                             "var area = six ? workspace.clientArea(0, workspace.screens[1], workspace.currentDesktop)"
                             " : workspace.clientArea(0, 1, 1);\n"
                             "for (var i = 0; i < l.length; ++i) if (l[i].pid === " << pid << ") {\n"
                             "  var g = l[i].frameGeometry;\n"
                             "  l[i].frameGeometry = {x: area.x + 150, y: 120, width: g.width, height: g.height};\n}\n";
    const std::string run = "id=$(qdbus org.kde.KWin /Scripting org.kde.kwin.Scripting.loadScript " + script +
                            " vanu-move) && { qdbus org.kde.KWin /Scripting/Script$id org.kde.kwin.Script.run ||"
                            " qdbus org.kde.KWin /$id org.kde.kwin.Script.run; } >/dev/null 2>&1";
    EXPECT_EQ(std::system(run.c_str()), 0);
    std::this_thread::sleep_for(500ms);
    std::remove(script.c_str());
  };
  // GTK draws at the output's scale, which the compositor's units hide.
  checkTheFormAtItsScale(session, std::atof(scale), std::atof(scale), toSecondOutput);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, WaylandMonitors,
    // GTK 3 draws at scale 2 on a monitor at 1.25, and mutter scales it down.
    ::testing::Values(MonitorLayout{"primary-right", {"1280 0 1.00 True", "0 0 1.00 False"}, 1, 1},
                      MonitorLayout{"scaled-left", {"0 0 2.00 True", "2560 0 1.00 False"}, 1, 1},
                      MonitorLayout{"fractional", {"0 0 1.25 True", "2048 0 1.00 False"}, 2, 1.25}),
    [](const auto& layout) {
      std::string name = layout.param.name;
      name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
      return name;
    });

}  // namespace
}  // namespace vanu::test
