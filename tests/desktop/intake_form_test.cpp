// The intake form fixture on a real X11 desktop: its snapshot, and every
// action on it, each confirmed by what the form itself says changed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/fixture.h"
#include "platform/system/system_desktop.h"
#include "platform/desktop.h"

namespace vanu {
namespace {

using nlohmann::json;
using test::RealDesktop;

TEST_F(RealDesktop, SnapshotOfTheIntakeForm) {
  EXPECT_EQ(call({{"cmd", "permissions"}}).value("accessibility", false), true)
      << "the accessibility bus answers";
  const json snapshot = call({{"cmd", "snapshot"}, {"pid", form["pid"]}, {"windowId", form["windowId"]}});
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

// One step on the form: a "perform" request, and what the form must (or,
// with `never`, must not) print.
struct Step {
  json request;                   // the action and its arguments
  const char* element = nullptr;  // "role/name" in the snapshot, or "PIN": the password field, by its path
  const char* at = nullptr;       // clickAt that element: "left" (8 px in) or "centre"
  std::optional<bool> ok;         // the reply's "ok", where it matters
  std::string says;               // empty: nothing to wait for
  bool never = false;
  bool front = false;             // bring the form forward first (the factory may cover it)
};

// Every action on the fixture, each confirmed by what the fixture itself
// says changed, not by the helper's reply alone.
TEST_F(RealDesktop, ActingOnTheIntakeForm) {
  const json snapshot = snapshotOf(form);
  const std::string complaint = "Knee pain – left, 3 days ✓";
  const std::vector<Step> steps = {
      // Typed through the keyboard, characters the keymap lacks included;
      // the empty text clears the field.
      {{{"action", "type"}, {"text", complaint}}, "textfield/Chief complaint", nullptr, true, "complaint " + complaint},
      {{{"action", "type"}, {"text", ""}}, "textfield/Chief complaint", nullptr, true, "complaint "},
      {{{"action", "click"}}, "checkbox/Medications reviewed", nullptr, {}, "reviewed True"},
      // A click by position, relative to the window.
      {{{"action", "clickAt"}}, "checkbox/Medications reviewed", "left", {}, "reviewed False"},
      {{{"action", "select"}, {"text", "Telehealth follow-up"}}, "select/New patient", nullptr, true,
       "visit Telehealth follow-up"},
      {{{"action", "type"}, {"text", "4"}}, "stepper/Pain score", nullptr, true, "pain 4"},
      // Save is pressed by name, never by position.
      {{{"action", "clickAt"}}, "button/Save", "centre", false, "clicked Save", true},
      {{{"action", "click"}}, "radio/Office follow-up", nullptr, {}, "follow-up Office follow-up"},
      // The wheel, in the middle of the window, over the history.
      {{{"action", "scroll"}}, nullptr, nullptr, true, "scrolled"},
      // The PIN field is not listed; named by its path it is still refused,
      // and nothing reaches it.
      {{{"action", "type"}, {"text", "1234"}}, "PIN", nullptr, false, "pin changed", true},
      {{{"action", "click"}}, "button/Save", nullptr, {}, "clicked Save", false, true},
      // Return in the focused field is a key the fixture hears.
      {{{"action", "type"}, {"text", "x"}}, "textfield/Chief complaint", nullptr, {}, ""},
      {{{"action", "key"}, {"text", "Return"}}, nullptr, nullptr, true, "entered x", false, true},
  };
  auto desktop = platform::newSystemDesktop(platform::systemClock());
  const auto pin = test::passwordField(desktop->accessibility(), form_.pid);
  ASSERT_TRUE(pin);

  // In front from the start: the helper gives the focus back to it after
  // each action.
  bringFormForward();
  formQuiet();
  for (const Step& step : steps) {
    json request = step.request;
    std::string what = request["action"].get<std::string>();
    if (step.element && std::string(step.element) == "PIN") {
      request["elementPath"] = pin->second;
      what += " PIN";
    } else if (step.element) {
      const std::string named = step.element;
      const size_t slash = named.find('/');
      const json e = test::elementNamed(snapshot, named.substr(0, slash), named.substr(slash + 1));
      ASSERT_TRUE(e.is_object()) << named << " in " << snapshot.dump();
      what += " " + named;
      if (!step.at) {
        request["elementId"] = e["id"];
      } else {
        const json& f = e["frame"];
        const int x = std::string(step.at) == "left" ? f["x"].get<int>() + 8 : f["x"].get<int>() + f["w"].get<int>() / 2;
        request["x"] = x - form["bounds"]["x"].get<int>();
        request["y"] = f["y"].get<int>() + f["h"].get<int>() / 2 - form["bounds"]["y"].get<int>();
      }
    }
    if (step.front) bringFormForward();
    const json reply = perform(request);
    if (step.ok) {
      EXPECT_EQ(reply.value("ok", !*step.ok), *step.ok) << what << ": " << reply.dump();
    }
    if (step.says.empty()) continue;
    if (step.never) {
      EXPECT_FALSE(formSays(step.says, std::chrono::seconds(1))) << what << ": " << reply.dump();
    } else {
      EXPECT_TRUE(formSays(step.says)) << what << ": " << reply.dump();
    }
  }
  // The refusal of the PIN is the sentence for the clinician.
  const json refused = perform({{"action", "type"}, {"elementPath", pin->second}, {"text", "1234"}});
  EXPECT_EQ(refused, (json{{"ok", false}, {"error", "Vanu never types into password fields."}, {"id", refused["id"]}}));
}

// Presses go through accessibility and take effect, and keys never land in
// another field: each confirmed by what the fixture itself says.
TEST_F(RealDesktop, PressesTakeEffectAndKeysLandOnlyInTheirField) {
  const json snapshot = call({{"cmd", "snapshot"}, {"pid", form["pid"]}, {"windowId", form["windowId"]}});
  auto perform = [&](json request, const char* role, const char* name) {
    request["cmd"] = "perform";
    request["pid"] = form["pid"];
    request["windowId"] = form["windowId"];
    request["elementId"] = test::elementNamed(snapshot, role, name).value("id", "");
    return call(request);
  };
  call({{"cmd", "focusApp"}, {"pid", form["pid"]}});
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
    const auto pin = test::passwordField(desktop->accessibility(), form_.pid);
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

}  // namespace
}  // namespace vanu
