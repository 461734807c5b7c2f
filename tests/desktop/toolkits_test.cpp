// The helper against the same small form written with other toolkits (Qt 5,
// Java Swing, GTK 4; tests/fixtures/): each is listed and read, reading it
// does not harm it (Qt's bridge dies on a call other bridges answer), its
// controls stand where they are on screen (Java gives its window no
// position, GTK 4 measures from its window's corner), and each action is
// confirmed by what the form itself says.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/session.h"
#include "support/process.h"

namespace vanu {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

struct Toolkit {
  const char* name;
  std::vector<std::string> command;  // program first
  const char* title;
  // The drop-down's list is in the tree only while it is open (GTK 4): its
  // choices cannot be read without opening it, which a snapshot never does.
  bool listOnlyWhileOpen = false;
  // The form prints where it drew its widgets ("at <name> x y w h").
  bool reportsPlaces = false;
};

class ToolkitForms : public ::testing::TestWithParam<Toolkit> {
 protected:
  void SetUp() override {
    const Toolkit& t = GetParam();
    form_ = test::spawnProgram(t.command.front(), t.command);
    ASSERT_TRUE(says("ready", std::chrono::seconds(30))) << "the " << t.name << " form did not start";
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    while (!window.is_object() && Clock::now() < deadline) {
      for (const json& w : session.call({{"cmd", "listWindows"}}).value("windows", json::array()))
        if (w.value("pid", 0) == form_.pid && w.value("onScreen", false)) window = w;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(window.is_object()) << "the form is listed, on screen";
  }

  // Waits for the form to print `line`, past what it printed before.
  bool says(const std::string& line, std::chrono::seconds within = std::chrono::seconds(5)) {
    return heard([&](const std::string& said) { return said == line; }, within);
  }
  // Waits for the form to print a line that starts with `prefix`.
  bool saysSomethingOf(const std::string& prefix, std::chrono::seconds within) {
    return heard([&](const std::string& said) { return said.rfind(prefix, 0) == 0; }, within);
  }
  bool heard(const std::function<bool(const std::string&)>& wanted, std::chrono::seconds within) {
    const auto deadline = Clock::now() + within;
    while (Clock::now() < deadline) {
      for (; seen_ < lines_.size(); ++seen_)
        if (wanted(lines_[seen_])) {
          ++seen_;
          return true;
        }
      test::readLines(form_.out, buffer_, lines_, lines_.size() + 1,
                      std::min(deadline, Clock::now() + std::chrono::milliseconds(200)));
    }
    return false;
  }
  bool alive() { return waitpid(form_.pid, nullptr, WNOHANG) == 0; }
  // Where the form said it drew `name`, in the X server's pixels.
  json placeOf(const std::string& name) const {
    for (const std::string& line : lines_) {
      if (line.rfind("at " + name + " ", 0) != 0) continue;
      json place;
      std::istringstream numbers(line.substr(3 + name.size() + 1));
      for (const char* key : {"x", "y", "w", "h"}) {
        double v = 0;
        numbers >> v;
        place[key] = v;
      }
      return place;
    }
    return nullptr;
  }
  json snapshot() { return session.call({{"cmd", "snapshot"}, {"pid", form_.pid}, {"windowId", window["windowId"]}}); }
  json perform(json request) {
    request["cmd"] = "perform";
    request["pid"] = form_.pid;
    request["windowId"] = window["windowId"];
    return session.call(std::move(request));
  }

  test::Session session;
  json window;

 private:
  test::Child form_;
  std::string buffer_;
  std::vector<std::string> lines_;
  size_t seen_ = 0;
};

TEST_P(ToolkitForms, ReadWithoutHarmAndActedOn) {
  const json first = snapshot();
  ASSERT_TRUE(alive()) << "reading the window killed the application";
  ASSERT_EQ(first.value("ok", false), true) << first.dump().substr(0, 300);
  EXPECT_EQ(first["title"], GetParam().title);
  // The window's bounds are the window manager's frame, or the window
  // within it.
  const json& bounds = first["bounds"];
  const json& frame = window["bounds"];
  EXPECT_NEAR(bounds["x"].get<double>(), frame["x"].get<double>(), 30) << bounds << frame;
  EXPECT_NEAR(bounds["y"].get<double>(), frame["y"].get<double>(), 30) << bounds << frame;
  for (const auto& [role, name] : std::vector<std::pair<std::string, std::string>>{
           {"textfield", "Patient"}, {"checkbox", "Urgent"}, {"button", "Save draft"}}) {
    const json e = test::elementNamed(first, role, name);
    ASSERT_TRUE(e.is_object()) << role << " " << name << ": " << first.dump();
    // On screen, inside the window.
    EXPECT_GE(e["frame"]["x"].get<double>(), bounds["x"].get<double>()) << name;
    EXPECT_GE(e["frame"]["y"].get<double>(), bounds["y"].get<double>()) << name;
    EXPECT_LE(e["frame"]["x"].get<double>() + e["frame"]["w"].get<double>(),
              bounds["x"].get<double>() + bounds["w"].get<double>() + 1) << name;
    EXPECT_LE(e["frame"]["y"].get<double>() + e["frame"]["h"].get<double>(),
              bounds["y"].get<double>() + bounds["h"].get<double>() + 1) << name;
  }

  struct Case {
    const char* role;
    const char* name;
    json request;
    const char* heard;
  };
  const std::vector<Case> cases = {
      {"button", "Save draft", {{"action", "click"}}, "saved"},
      {"checkbox", "Urgent", {{"action", "click"}}, "urgent 1"},
      {"textfield", "Patient", {{"action", "type"}, {"text", "Rivera"}}, "patient Rivera"},
  };
  for (const Case& c : cases) {
    const json element = test::elementNamed(snapshot(), c.role, c.name);
    ASSERT_TRUE(element.is_object()) << c.name;
    json request = c.request;
    request["elementId"] = element["id"];
    const json reply = perform(request);
    EXPECT_EQ(reply.value("ok", false), true) << c.name << ": " << reply.dump();
    EXPECT_TRUE(says(c.heard)) << c.name << ": the form did not say " << c.heard;
  }
  EXPECT_TRUE(alive());
}

// A drop-down lists its choices and the one shown; a choice counts only
// when the form itself heard it, and one that is no choice changes nothing.
TEST_P(ToolkitForms, ChoicesConfirmedByTheForm) {
  const std::vector<std::string> pharmacies = {"Choose a pharmacy", "CVS Main Street", "Walgreens Elm Avenue",
                                               "Rite Aid Fifth Street", "Costco North"};
  // The form's one drop-down: GTK 4 names it after its label, Qt and Java
  // after the item it shows.
  auto dropDown = [&] {
    for (const json& e : snapshot().value("elements", json::array()))
      if (e["role"] == "select") return e;
    return json();
  };
  json pharmacy = dropDown();
  ASSERT_TRUE(pharmacy.is_object()) << snapshot().dump();
  EXPECT_EQ(pharmacy.value("context", ""), "Pharmacy") << pharmacy;
  EXPECT_EQ(pharmacy.value("value", ""), "Choose a pharmacy") << pharmacy;
  if (!GetParam().listOnlyWhileOpen) {
    EXPECT_EQ(pharmacy.value("options", json::array()), json(pharmacies)) << pharmacy;
  }

  json reply = perform({{"action", "select"}, {"elementId", pharmacy["id"]}, {"text", "cvs main"}});
  EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
  EXPECT_TRUE(says("pharmacy CVS Main Street")) << reply.dump();
  pharmacy = dropDown();
  EXPECT_EQ(pharmacy.value("value", ""), "CVS Main Street") << pharmacy;

  reply = perform({{"action", "select"}, {"elementId", pharmacy["id"]}, {"text", "Boots"}});
  EXPECT_EQ(reply, (json{{"id", reply["id"]}, {"ok", false}, {"error", "\"Boots\" isn't one of the choices."}}));
  EXPECT_FALSE(saysSomethingOf("pharmacy ", std::chrono::seconds(1))) << "the form heard a change";
  pharmacy = dropDown();
  EXPECT_EQ(pharmacy.value("value", ""), "CVS Main Street") << pharmacy;
  // Nothing is left open: the form's own window is still the one in front.
  EXPECT_TRUE(test::elementNamed(snapshot(), "button", "Save draft").is_object());
  EXPECT_TRUE(alive());
}

// Positions hold at the toolkit's scale: an element's frame is where the
// form drew it, a click at a point lands there, and the committing button
// is refused at its point, where the check of what lies under the point
// asks the toolkit in its own units.
TEST_P(ToolkitForms, FramesAndPointsAtTheFormsScale) {
  const json first = snapshot();
  ASSERT_EQ(first.value("ok", false), true) << first.dump().substr(0, 300);
  const json save = test::elementNamed(first, "button", "Save draft");
  const json urgent = test::elementNamed(first, "checkbox", "Urgent");
  ASSERT_TRUE(save.is_object() && urgent.is_object()) << first.dump();
  if (GetParam().reportsPlaces) {
    const json drawn = placeOf("Save draft");
    ASSERT_TRUE(drawn.is_object()) << "the form said where it drew Save draft";
    for (const char* key : {"x", "y", "w", "h"})
      EXPECT_NEAR(save["frame"][key].get<double>(), drawn[key].get<double>(), 2) << key << " " << save << drawn;
  }
  auto clickAtCentre = [&](const json& e) { return perform(test::clickAtCentreOf(window, e)); };
  json reply = clickAtCentre(urgent);
  EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
  EXPECT_TRUE(says("urgent 1")) << "the click by position reached the check box: " << reply.dump();
  reply = clickAtCentre(save);
  EXPECT_EQ(reply.value("ok", true), false) << reply.dump();
  EXPECT_FALSE(says("saved", std::chrono::seconds(1))) << "Save draft was clicked by position";
  EXPECT_TRUE(alive());
}

// "A1", "XFD1048576": capitals, then digits.
bool isCellAddress(const std::string& text) {
  const size_t letters = text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  return letters > 0 && letters != std::string::npos && text.find_first_not_of("0123456789", letters) == std::string::npos;
}

// LibreOffice Calc reports its sheet's 2 147 483 647 cells as children, and
// builds any list of them it is asked for: reading its window must leave
// it answering, and give its controls.
TEST(LibreOffice, CalcReadAndStillAnswering) {
  // A copy of the roster, whose lock file Calc leaves beside it when
  // stopped.
  const fs::path profile = fs::temp_directory_path() / ("vanu-calc-" + std::to_string(getpid()));
  fs::create_directories(profile);
  fs::copy_file(fs::path(test::sourceDir()) / "tests/fixtures/roster.ods", profile / "roster.ods", fs::copy_options::overwrite_existing);
  test::Child calc = test::spawnProgram(
      "env", {"env", "SAL_USE_VCLPLUGIN=gtk3", "soffice", "--calc", "--norestore", "--nologo",
              "-env:UserInstallation=file://" + (profile / "user").string(), (profile / "roster.ods").string()});
  test::Session session;
  json window;
  for (const auto until = Clock::now() + std::chrono::seconds(60); !window.is_object() && Clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(300)))
    for (const json& w : session.call({{"cmd", "listWindows"}}).value("windows", json::array()))
      if (w.value("title", "").rfind("roster.ods", 0) == 0 && w.value("onScreen", false)) window = w;
  ASSERT_TRUE(window.is_object()) << "Calc shows the roster";
  // Its window belongs to soffice.bin, not to the launcher started.
  const pid_t office = window["pid"].get<pid_t>();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  for (int round = 0; round < 2; ++round) {
    const auto start = Clock::now();
    const json snapshot = session.call({{"cmd", "snapshot"}, {"pid", office}, {"windowId", window["windowId"]}});
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)) << "round " << round;
    ASSERT_EQ(snapshot.value("ok", false), true) << snapshot.dump().substr(0, 300);
    EXPECT_FALSE(snapshot.contains("truncated")) << "round " << round;
    const json close = test::elementNamed(snapshot, "button", "Close Document");
    const json open = test::elementNamed(snapshot, "button", "Open");
    ASSERT_TRUE(close.is_object() && open.is_object()) << snapshot.dump().substr(0, 600);
    EXPECT_GT(snapshot["elements"].size(), 20U);
    // "Close Document" sits in GTK's menu bar row, "Open" in the toolbar
    // below it: Calc says the toolbar stands 25 px higher, over the menu
    // bar, and is drawn below it.
    EXPECT_GE(open["frame"]["y"].get<int>(), close["frame"]["y"].get<int>() + close["frame"]["h"].get<int>())
        << open << close;
    // Calc draws the formula bar's buttons and its sheet itself, 25 px
    // lower than it says; GTK draws the Name Box, where it says: the
    // Function Wizard stands beside the Name Box, and cell A1 below both,
    // past the column headings.
    json nameBox;
    for (const json& e : snapshot["elements"])
      if (e["role"] == "textfield" && e.value("name", "").empty() && isCellAddress(e.value("value", ""))) nameBox = e;
    const json wizard = test::elementNamed(snapshot, "button", "Function Wizard");
    const json a1 = test::elementNamed(snapshot, "textfield", "A1");
    ASSERT_TRUE(nameBox.is_object() && wizard.is_object() && a1.is_object()) << snapshot.dump().substr(0, 600);
    auto middle = [](const json& e) { return e["frame"]["y"].get<double>() + e["frame"]["h"].get<double>() / 2; };
    EXPECT_NEAR(middle(wizard), middle(nameBox), 8) << wizard << nameBox;
    EXPECT_GE(a1["frame"]["y"].get<int>(), nameBox["frame"]["y"].get<int>() + nameBox["frame"]["h"].get<int>() + 10)
        << a1 << nameBox;
  }

  // The sheet's cells in use are fields named by their address, holding
  // what they show, where they are drawn: typing into one clicks its
  // centre, and a cell read 25 px too high would take the text into the
  // row above.
  auto cells = [&] {
    std::map<std::string, std::string> values;
    const json snapshot = session.call({{"cmd", "snapshot"}, {"pid", office}, {"windowId", window["windowId"]}});
    for (const json& e : snapshot.value("elements", json::array()))
      if (e["role"] == "textfield" && e.value("name", "").size() == 2) values[e["name"]] = e.value("value", "");
    return std::pair{snapshot, values};
  };
  const auto [before, was] = cells();
  EXPECT_EQ(was.at("A2"), "Lisinopril");
  EXPECT_EQ(was.at("B3"), "500 mg");
  // The column and row after those in use, to type into.
  ASSERT_TRUE(was.count("D2") && was.count("A4")) << before.dump().substr(0, 600);
  EXPECT_FALSE(was.count("E1") || was.count("A5"));
  const json typed = session.call({{"cmd", "perform"}, {"pid", office}, {"windowId", window["windowId"]},
                                   {"action", "type"}, {"text", "twice daily"},
                                   {"elementId", test::elementNamed(before, "textfield", "D2")["id"]}});
  EXPECT_EQ(typed.value("ok", false), true) << typed;
  const auto now = cells().second;
  EXPECT_EQ(now.count("D2") ? now.at("D2") : "", "twice daily");
  // No other cell changed; the column after D, now in use, is empty.
  for (const auto& [cell, value] : now) {
    if (cell == "D2") continue;
    EXPECT_EQ(value, was.count(cell) ? was.at(cell) : "") << cell;
  }
  EXPECT_GE(now.size(), was.size());
  // Emptying a cell is refused, with nothing pressed.
  const json emptied = session.call({{"cmd", "perform"}, {"pid", office}, {"windowId", window["windowId"]},
                                     {"action", "type"}, {"text", ""},
                                     {"elementId", test::elementNamed(cells().first, "textfield", "B2")["id"]}});
  EXPECT_EQ(emptied.value("ok", true), false) << emptied;
  EXPECT_EQ(cells().second, now);

  EXPECT_EQ(kill(office, 0), 0) << "Calc is alive";
  kill(office, SIGKILL);
  std::error_code ec;
  fs::remove_all(profile, ec);
}

const char* const JAVA_ATK[] = {"-Djavax.accessibility.assistive_technologies=org.GNOME.Accessibility.AtkWrapper",
                                "-cp", "/usr/share/java/java-atk-wrapper.jar",
                                "-Djava.library.path=/usr/lib/x86_64-linux-gnu/jni"};

INSTANTIATE_TEST_SUITE_P(
    Forms, ToolkitForms,
    ::testing::Values(Toolkit{"Qt", {"/usr/bin/python3", "tests/fixtures/qt_form.py"}, "Qt refill — Vanu test fixture",
                              false, true},
                      // Scaled for HiDPI screens: the toolkit measures in its own units.
                      Toolkit{"QtAtScale1_5",
                              {"/usr/bin/env", "QT_SCALE_FACTOR=1.5", "/usr/bin/python3", "tests/fixtures/qt_form.py"},
                              "Qt refill — Vanu test fixture", false, true},
                      Toolkit{"QtAtScale2",
                              {"/usr/bin/env", "QT_SCALE_FACTOR=2", "/usr/bin/python3", "tests/fixtures/qt_form.py"},
                              "Qt refill — Vanu test fixture", false, true},
                      Toolkit{"GTK3", {"/usr/bin/python3", "tests/fixtures/gtk3_form.py"},
                              "GTK 3 refill — Vanu test fixture", false, true},
                      Toolkit{"GTK3AtScale2",
                              {"/usr/bin/env", "GDK_SCALE=2", "/usr/bin/python3", "tests/fixtures/gtk3_form.py"},
                              "GTK 3 refill — Vanu test fixture", false, true},
                      Toolkit{"Swing",
                              {"java", JAVA_ATK[0], JAVA_ATK[1], JAVA_ATK[2], JAVA_ATK[3], "tests/fixtures/SwingForm.java"},
                              "Swing refill — Vanu test fixture"},
                      Toolkit{"GTK4", {"/usr/bin/python3", "tests/fixtures/gtk4_form.py"},
                              "GTK 4 refill — Vanu test fixture", true}),
    [](const auto& toolkit) { return std::string(toolkit.param.name); });

}  // namespace
}  // namespace vanu
