/*
 * Checks choosing an entry by its text from a list control, as a whole select request against a
 * simulated desktop. listDesktop builds that desktop around one control, item gives each entry a
 * press that writes its title into a named control, and choose sends the request. The tests then
 * compare the reply, the control's value and the simulator's log of calls, since a press that
 * answers yes proves nothing by itself. The method in the reply tells which route worked:
 * "already", "ax" or "mouse". The last test calls findMenuItems directly on a tree of its own.
 */
#include "act/choose.h"

#include <gtest/gtest.h>

#include "support/harness.h"

namespace vanu {
namespace {

using namespace std::chrono_literals;
using test::Harness;

// The press sets AXValue on the element whose id is `control`; an id that the desktop lacks, such
// as "nowhere", makes a press that changes nothing. `extra` replaces whole top-level keys, so
// passing "on" drops the press effect as well, and passing "actions" drops both default actions.
json item(const std::string& id, const std::string& title, const std::string& control, json extra = json::object()) {
  json i = {{"id", id}, {"role", "AXMenuItem"}, {"title", title}, {"actions", {"AXPress", "AXCancel"}},
            {"on", {{"AXPress", {{{"set", "AXValue"}, {"target", control}, {"value", title}}}}}}};
  i.update(extra);
  return i;
}

// The EHR (812) behind Mail (501), with one list control holding `items`
// (a menu that only appears when `menuHidden` and the control is pressed).
json listDesktop(json control, json items, bool menuHidden = false, int frontmost = 501) {
  json base = {{"id", "list"}, {"role", "AXPopUpButton"}, {"frame", {200, 200, 200, 24}}, {"value", "New patient"},
               {"actions", {"AXPress"}}, {"settable", {"AXFocused"}},
               {"children", {{{"id", "menu"}, {"role", "AXMenu"}, {"hidden", menuHidden}, {"children", items}}}}};
  // Only a hidden menu gives the list a press effect. With the menu already in the tree, pressing
  // the list changes nothing.
  if (menuHidden) base["on"] = {{"AXPress", {{{"show", "menu"}}}}};
  // Merged last, so `control` can replace any default, the menu included: a "children" key there
  // discards `items` altogether.
  base.update(control);
  return json{{"frontmost", frontmost},
              {"apps", {{{"pid", 812}}, {{"pid", 501}}}},
              {"windows", {{{"number", 305}, {"pid", 812}, {"bounds", {100, 100, 800, 600}},
                            {"ax", {{"role", "AXWindow"}, {"frame", {100, 100, 800, 600}}, {"children", {base}}}}}}}};
}

// Path "0" is the window's first child, the list control. Elements that a test adds to the window
// must come after it.
json choose(Harness& h, const std::string& text) {
  return h.call({{"cmd", "perform"}, {"pid", 812}, {"windowId", 305}, {"action", "select"}, {"elementPath", "0"}, {"text", text}});
}

// Matches whole log entries, written as the call, the element's id and the action, so a misspelt
// id counts as 0 and would let a check for zero pass.
int count(Harness& h, const std::string& call) {
  const auto calls = h.sim().calls();
  return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

json visitItems() {
  return {item("new", "New patient", "list"), item("est", "Established patient", "list"),
          item("tele", "Telehealth follow-up", "list")};
}

// The entries of a list in a group in the pop-up are searched, whatever
// the list itself is called.
TEST(Choose, EntriesOfAListInAGroup) {
  json list = {{"role", "AXList"}, {"title", "Visit types"}, {"children", visitItems()}};
  Harness h(listDesktop({{"children", {{{"role", "AXGroup"}, {"children", json::array({list})}}}}}, json::array()));
  // The text is only the start of the title and in another case, and still finds its entry.
  EXPECT_EQ(choose(h, "telehealth"), (json{{"ok", true}, {"method", "ax"}}));
  EXPECT_EQ(h.sim().attribute("list", "AXValue"), platform::Value("Telehealth follow-up"));
}

TEST(Choose, AlreadyShowingTheChoicePressesNothing) {
  Harness h(listDesktop({{"value", "Established patient"}}, visitItems()));
  // Neither case nor the doubled space counts in the comparison with the value shown.
  EXPECT_EQ(choose(h, "established  PATIENT"), (json{{"ok", true}, {"method", "already"}}));
  // rfind from position 0 looks only at the start of the entry, so this rules out every action on
  // every element, not just on the list.
  for (const std::string& call : h.sim().calls()) EXPECT_EQ(call.rfind("performAction", 0), std::string::npos) << call;
}

TEST(Choose, DirectPressConfirmedByTheValue) {
  // The menu is in the tree from the start, so the entry can be pressed while the list is closed.
  // The list's new value is what confirms it.
  Harness h(listDesktop(json::object(), visitItems()));
  EXPECT_EQ(choose(h, "telehealth"), (json{{"ok", true}, {"method", "ax"}}));
  EXPECT_EQ(h.sim().attribute("list", "AXValue"), platform::Value("Telehealth follow-up"));
  EXPECT_EQ(count(h, "performAction list AXPress"), 0) << "the list was never opened";
}

TEST(Choose, PressThatLeavesTheValueIsNoChoice) {
  // Entries whose press answers yes and changes nothing (as Qt's do): the
  // list is opened and the entry pressed again, and without a place on
  // screen to click, the choice is refused, whatever the control.
  json still = {item("a", "Alpha", "nowhere"), item("b", "Beta", "nowhere")};
  for (const char* role : {"AXComboBox", "AXPopUpButton"}) {
    Harness h(listDesktop({{"role", role}}, still));
    EXPECT_EQ(choose(h, "Beta"), (json{{"ok", false}, {"error", "Vanu pressed that, but it didn't change."}})) << role;
    // One press before the list is opened and one after it. Both answer yes, so only the unchanged
    // value can lead to the refusal.
    EXPECT_EQ(count(h, "performAction b AXPress"), 2) << role;
    EXPECT_EQ(count(h, "performAction list AXPress"), 1) << role;
    EXPECT_EQ(h.sim().attribute("list", "AXValue"), platform::Value("New patient")) << role;
  }
}

TEST(Choose, AnEntryThePressMissesIsClickedInTheOpenList) {
  // The press answers yes and does nothing; a click on the entry in the
  // list, open in a window of its own, chooses.
  auto entry = [](const std::string& id, const std::string& title, double y) {
    // The "on" given here replaces the one from item(), which leaves AXPress among the actions but
    // without effect; only a click sets the value and hides the window.
    return item(id, title, "nowhere",
                {{"frame", {200, y, 200, 24}},
                 {"on", {{"click", {{{"set", "AXValue"}, {"target", "list"}, {"value", title}}, {{"hide", "menu-window"}}}}}}});
  };
  // Emptying the list's own children leaves the entries to be found only in the window that its
  // press shows.
  json scenario =
      listDesktop({{"children", json::array()}, {"on", {{"AXPress", {{{"show", "menu-window"}}}}}}}, json::array(), false, 812);
  // Beta's frame has its middle at (300, 272). That is inside this window, which spans 226 to 286
  // down the screen, but inside the chart window too, so this one has to be on top for the click
  // to land on the entry.
  const json menuWindow = {
      {"number", 320}, {"pid", 812}, {"bounds", {200, 226, 200, 60}}, {"layer", 101},
      {"ax", {{"id", "menu-window"}, {"role", "AXWindow"}, {"hidden", true}, {"frame", {200, 226, 200, 60}},
              {"children", {{{"role", "AXMenu"}, {"frame", {200, 226, 200, 60}},
                             {"children", {entry("a", "Alpha", 230), entry("b", "Beta", 260)}}}}}}}};
  // In front of the chart window.
  scenario["windows"].insert(scenario["windows"].begin(), menuWindow);
  Harness h(scenario);
  EXPECT_EQ(choose(h, "Beta"), (json{{"ok", true}, {"method", "mouse"}}));
  EXPECT_EQ(h.sim().attribute("list", "AXValue"), platform::Value("Beta"));
}

TEST(Choose, MenuThatAppearsOnlyWhenOpened) {
  Harness h(listDesktop(json::object(), visitItems(), true));
  EXPECT_EQ(choose(h, "Established patient"), (json{{"ok", true}, {"method", "ax"}}));
  EXPECT_EQ(h.sim().attribute("list", "AXValue"), platform::Value("Established patient"));
  // The first press on the list reveals the menu; a second could close a real one again.
  EXPECT_EQ(count(h, "performAction list AXPress"), 1);
}

TEST(Choose, MenuAsASeparateWindowOfTheApplication) {
  // The entries have no frame and are reached by their press alone, so this window can stand
  // behind the chart window in the list.
  json scenario =
      listDesktop({{"children", json::array()}, {"on", {{"AXPress", {{{"show", "menu-window"}}}}}}}, json::array(), false, 812);
  scenario["windows"].push_back({{"number", 320}, {"pid", 812}, {"bounds", {200, 224, 200, 100}},
                                 {"ax", {{"id", "menu-window"}, {"role", "AXWindow"}, {"hidden", true},
                                         {"children", {{{"role", "AXMenu"}, {"children", visitItems()}}}}}}});
  Harness h(scenario);
  EXPECT_EQ(choose(h, "Telehealth follow-up"), (json{{"ok", true}, {"method", "ax"}}));
  EXPECT_EQ(h.sim().attribute("list", "AXValue"), platform::Value("Telehealth follow-up"));
}

TEST(Choose, ItemsThatCanOnlyBePicked) {
  // The overrides leave AXPick as the only action and tie the value change to it, so a choice made
  // by AXPress could not succeed here.
  json items = {item("x", "Left", "list", {{"actions", {"AXPick"}}, {"on", {{"AXPick", {{{"set", "AXValue"}, {"target", "list"}, {"value", "Left"}}}}}}}),
                item("y", "Right", "list", {{"actions", {"AXPick"}}, {"on", {{"AXPick", {{{"set", "AXValue"}, {"target", "list"}, {"value", "Right"}}}}}}})};
  Harness h(listDesktop(json::object(), items, true));
  EXPECT_EQ(choose(h, "right"), (json{{"ok", true}, {"method", "ax"}}));
  EXPECT_EQ(h.sim().attribute("list", "AXValue"), platform::Value("Right"));
}

TEST(Choose, NoFitIsCancelledAndRefused) {
  // The opened list shows its entries in the window.
  Harness h(listDesktop(json::object(), {item("john", "Smith, John", "list", {{"frame", {200, 230, 200, 24}}}),
                                         item("jane", "Smith, Jane", "list", {{"frame", {200, 260, 200, 24}}})},
                        true));
  // Both entries share "Smith" with the text, but sharing a word is not enough to pick one, and
  // the reply quotes the text as it was given.
  EXPECT_EQ(choose(h, "Dr. Smith"), (json{{"ok", false}, {"error", "\"Dr. Smith\" isn't one of the choices."}}));
  // Refusing also closes what was opened: the cancel goes to an entry of the menu, here the first,
  // and the value stays as it was.
  EXPECT_EQ(count(h, "performAction john AXCancel"), 1);
  EXPECT_EQ(count(h, "performAction john AXPress") + count(h, "performAction jane AXPress"), 0);
  EXPECT_EQ(h.sim().attribute("list", "AXValue"), platform::Value("New patient"));
}

TEST(Choose, NothingToChooseFrom) {
  Harness h(listDesktop(json::object(), json::array()));
  // The menu exists but is empty. That is reported as a list that didn't open, not as a text that
  // fits no choice.
  EXPECT_EQ(choose(h, "Anything"), (json{{"ok", false}, {"error", "Vanu couldn't open that list."}}));
}

// The list will not take the focus, which stays on a Sign button: typing
// the choice there could press it with a space or Return.
TEST(Choose, NothingIsTypedWhereTheFocusIsNot) {
  json desktop = listDesktop({{"settable", json::array()}}, json::array(), false, 812);
  desktop["apps"][0]["focused"] = "sign";
  // Added after the list, which keeps path "0" for the request.
  desktop["windows"][0]["ax"]["children"].push_back(
      {{"id", "sign"}, {"role", "AXButton"}, {"title", "Sign"}, {"frame", {200, 400, 80, 24}}});
  Harness h(desktop);
  EXPECT_EQ(choose(h, "Telehealth follow-up"), (json{{"ok", false}, {"error", "Vanu couldn't open that list."}}));
  // Rules out key events of any kind, not just those that carry the text. Mouse events may still
  // occur.
  for (const auto& e : h.sim().postedEvents())
    EXPECT_TRUE(e.event.type != platform::EventType::keyDown && e.event.type != platform::EventType::keyUp);
}

// The empty text equals the empty value, so a plain comparison would report the choice as already
// made.
TEST(Choose, EmptyTextIsNeverAlreadyChosenAndIsNotTyped) {
  Harness h(listDesktop({{"value", ""}}, visitItems()));
  const json reply = choose(h, "");
  // The default covers a reply without a method; whether the request succeeds is left open here.
  EXPECT_NE(reply.value("method", ""), "already");
  for (const auto& e : h.sim().postedEvents()) EXPECT_TRUE(e.event.unicode.empty());
}

TEST(Choose, PressRolesAndOtherControls) {
  // A control of this role is pressed whatever the text says, and no entry is looked for. The
  // toggle takes its value from 1 to 0, which shows that it was pressed once.
  json checkbox = {{"role", "AXCheckBox"}, {"value", 1}, {"children", json::array()}, {"on", {{"AXPress", {{{"toggle", "AXValue"}}}}}}};
  Harness h(listDesktop(checkbox, json::array()));
  EXPECT_EQ(choose(h, "whatever"), (json{{"ok", true}, {"method", "ax"}}));
  EXPECT_EQ(count(h, "performAction list AXPress"), 1);
  EXPECT_EQ(h.sim().attribute("list", "AXValue"), platform::Value(0));
  Harness field(listDesktop({{"role", "AXTextField"}}, json::array()));
  EXPECT_EQ(choose(field, "x"), (json{{"ok", false}, {"error", "That isn't a list to choose from."}}));
}

TEST(FindMenuItems, LabelsRolesAndDepth) {
  // Each element tries one rule. A title that is present but empty drops the item even though it
  // has a value; without a title the value or the description serves. Plain text counts inside a
  // list but not at the top level or in a button, and the items under the menu bar and the nested
  // button are left out. The result follows the order of the tree.
  Harness h(test::oneWindow(json::parse(R"([
    {"id": "list", "role": "AXGroup", "children": [
      {"role": "AXMenuItem", "title": "", "value": "Other"},
      {"role": "AXMenuItem", "value": "From value"},
      {"role": "AXStaticText", "value": "Top-level text is no item"},
      {"role": "AXMenuBar", "children": [{"role": "AXMenuItem", "title": "File"}]},
      {"role": "AXButton", "children": [
        {"role": "AXStaticText", "value": "A pop-up's own button shows its choice"},
        {"role": "AXButton", "children": [{"role": "AXMenuItem", "title": "Not searched"}]}]},
      {"role": "AXList", "children": [{"role": "AXListBoxOption", "description": "Option"},
                                      {"role": "AXStaticText", "value": "Text in a list"}]}
    ]}])")));
  OptionList items = findMenuItems(h.sim().accessibility(), h.sim().element("list"));
  std::vector<std::string> labels;
  for (const auto& [label, element] : items) labels.push_back(label);
  EXPECT_EQ(labels, (std::vector<std::string>{"From value", "Option", "Text in a list"}));
}

}  // namespace
}  // namespace vanu
