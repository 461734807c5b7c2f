/*
 * Runs the type action through the harness against a simulated desktop and checks the reply, what
 * the field holds afterwards and which input events were posted. The scenario's field properties
 * decide which way of writing can work, and the reply's method names the one that did: "ax" for a
 * value write or a stepper's actions, "background-keys" for keys posted to the process, "keys" for
 * the hardware stream. Tests that expect a refusal also check that nothing reached a neighbouring
 * password field. Steppers take their own path through stepTo, which is tested directly as well as
 * through the type action.
 */
#include "act/type_text.h"

#include <gtest/gtest.h>

#include "act/stepper.h"
#include "input/synthetic.h"
#include "support/harness.h"

namespace vanu {
namespace {

using namespace std::chrono_literals;
using test::Harness;

// The EHR (812) with one field, behind Mail (501) unless `front` says
// otherwise; a password field beside it.
json fieldDesktop(json field, int frontmost = 501) {
  // These are only defaults: update replaces equal keys, so a test can change the role as well as
  // add a value or behaviour.
  json base = {{"id", "field"}, {"role", "AXTextField"}, {"frame", {200, 200, 200, 24}}};
  base.update(field);
  // The field is child 0 of window 305 and the password field child 1. The password field takes
  // keys from any source, so a stray key would show up in its value. Window 306 belongs to the
  // same application but is not on screen.
  return json{{"frontmost", frontmost},
              {"apps", {{{"pid", 812}}, {{"pid", 501}}}},
              {"windows", {{{"number", 305}, {"pid", 812}, {"bounds", {100, 100, 800, 600}},
                            {"ax", {{"role", "AXWindow"}, {"frame", {100, 100, 800, 600}},
                                    {"children", {base, {{"id", "pin"}, {"role", "AXTextField"}, {"subrole", "AXSecureTextField"},
                                                          {"frame", {200, 300, 200, 24}}, {"keys", "any"},
                                                          {"settable", {"AXFocused", "AXValue"}}}}}}}},
                           {{"number", 306}, {"pid", 812}, {"bounds", {100, 100, 800, 600}}, {"onScreen", false}}}}};
}

json type(Harness& h, const std::string& text, int windowId = 305) {
  // Path "0" is the field under test, the window's first child.
  return h.call({{"cmd", "perform"}, {"pid", 812}, {"windowId", windowId}, {"action", "type"}, {"elementPath", "0"}, {"text", text}});
}

std::string value(Harness& h, const char* id = "field") {
  // The two fallback texts keep three states apart in the expectations: "(none)" for no value,
  // "(not text)" for a value such as a number, and "" for a field that is really empty.
  return h.sim().attribute(id, "AXValue").value_or(platform::Value("(none)")).text().value_or("(not text)");
}

// With AXSelectedTextRange writable, the old content can be selected without a key press; a test
// that leaves it out forces the keyboard shortcut instead.
const json EDITABLE = {"AXValue", "AXFocused", "AXSelectedTextRange"};

// Typing aimed at a control that takes no text does nothing to it: a
// button that a click to focus it would press, a link, a check box.
TEST(TypeText, WhatTakesNoTextIsNotTouched) {
  // A click or a press would write "pressed" into the password field, which starts without a
  // value. So an unwanted press leaves a trace even if the reply looks right.
  const json pressed = {{"click", {{{"set", "AXValue"}, {"value", "pressed"}, {"target", "pin"}}}},
                        {"AXPress", {{{"set", "AXValue"}, {"value", "pressed"}, {"target", "pin"}}}}};
  for (const char* role : {"AXButton", "AXLink", "AXCheckBox", "AXPopUpButton"})
    for (const int front : {501, 812}) {
      // The control claims that its value, focus and selection can be written, so the refusal has
      // to rest on its role. Both places of the application are tried, since being in front opens
      // the way to real clicks and keys.
      Harness h(fieldDesktop({{"role", role}, {"title", "Open order"}, {"actions", {"AXPress"}}, {"on", pressed},
                              {"settable", EDITABLE}},
                             front));
      EXPECT_EQ(type(h, "500 mg"),
                (json{{"ok", false}, {"error", "That isn't a field Vanu can type into, so Vanu didn't touch it."}}))
          << role;
      EXPECT_EQ(value(h, "pin"), "(none)") << role;
      EXPECT_TRUE(h.sim().postedEvents().empty()) << role;
    }
}

TEST(TypeText, BackgroundValueWrite) {
  // Nothing makes this field ignore a written value, so the first way succeeds and no event is
  // needed.
  Harness h(fieldDesktop({{"value", "old"}, {"settable", EDITABLE}}));
  EXPECT_EQ(type(h, "new text"), (json{{"ok", true}, {"method", "ax"}}));
  EXPECT_EQ(value(h), "new text");
  EXPECT_EQ(h.sim().frontmostPid(), 501) << "the target never comes forward";
  EXPECT_TRUE(h.sim().postedEvents().empty());
}

TEST(TypeText, BackgroundKeysReplaceTheWholeContent) {
  // ignoresValue defeats the value write, and "any" lets the field take keys while its application
  // is behind. The old "abc" must be selected before typing, or it would remain beside "xyz".
  Harness h(fieldDesktop({{"value", "abc"}, {"settable", EDITABLE}, {"ignoresValue", true}, {"keys", "any"}}));
  EXPECT_EQ(type(h, "xyz"), (json{{"ok", true}, {"method", "background-keys"}}));
  EXPECT_EQ(value(h), "xyz");
  // An event with a target pid went to that process alone; events of the hardware stream carry
  // none, as the test with the application in front checks.
  for (const auto& e : h.sim().postedEvents()) EXPECT_EQ(e.targetPid, 812);
  EXPECT_EQ(h.sim().frontmostPid(), 501);
}

TEST(TypeText, EmptyTextClearsWithDelete) {
  Harness h(fieldDesktop({{"value", "abc"}, {"settable", EDITABLE}, {"ignoresValue", true}, {"keys", "any"}}));
  EXPECT_EQ(type(h, ""), (json{{"ok", true}, {"method", "background-keys"}}));
  EXPECT_EQ(value(h), "");
  const auto events = h.sim().postedEvents();
  ASSERT_FALSE(events.empty());
  // With no characters to type over the selection, a Delete has to remove it. It is the very first
  // event because the selection was made through the attribute, not with Command and a key.
  EXPECT_EQ(events[0].event.keyCode, platform::KEY_DELETE);
}

TEST(TypeText, InFrontTypesForReal) {
  // The target is in front: no background stage; focus, select, type.
  Harness h(fieldDesktop({{"value", "abc"}, {"settable", EDITABLE}, {"ignoresValue", true}, {"keys", "front"}}, 812));
  EXPECT_EQ(type(h, "line one\nline two"), (json{{"ok", true}, {"method", "keys"}}));
  EXPECT_EQ(value(h), "line one\nline two");
  for (const auto& e : h.sim().postedEvents()) EXPECT_FALSE(e.targetPid);
}

TEST(TypeText, AFailedTypePutsBackWhatTheFieldHeld) {
  // A field that takes four characters at most: "250 mg" arrives as "250 ",
  // which is no success and must not stay in a dose field.
  struct Case {
    const char* before;
    const char* error;
    const char* after;
  };
  // "250 mg" arrives as "250 ", which does not match, so the old content is typed back. "2" fits
  // and is restored. "12345" was there from the start, but retyping it stops at "1234", so the
  // second error asks the person to look.
  const std::vector<Case> cases = {
      {"2", "Vanu couldn't type into that field.", "2"},
      // Held by more than the field now takes: it cannot be typed back.
      {"12345", "Vanu couldn't type into that field, and couldn't put back what was in it. Please check the field.",
       "1234"},
  };
  for (const Case& c : cases) {
    Harness h(fieldDesktop(
        {{"value", c.before}, {"settable", EDITABLE}, {"ignoresValue", true}, {"keys", "front"}, {"maxLength", 4}}, 812));
    EXPECT_EQ(type(h, "250 mg"), (json{{"ok", false}, {"error", c.error}})) << c.before;
    EXPECT_EQ(value(h), c.after) << c.before;
  }
}

TEST(TypeText, BorrowsTheFocusWhenOnlyTheHardwareStreamWorks) {
  // The field takes keys only while its application is in front, and Mail is. The value write and
  // the background keys therefore both fail before 812 is brought forward.
  Harness h(fieldDesktop({{"value", "abc"}, {"settable", EDITABLE}, {"ignoresValue", true}, {"keys", "front"}}));
  EXPECT_EQ(type(h, "xyz"), (json{{"ok", true}, {"method", "keys"}}));
  EXPECT_EQ(value(h), "xyz");
  EXPECT_EQ(h.sim().frontmostPid(), 501) << "the focus was given back";
}

TEST(TypeText, SelectAllWithKeysWhenTheRangeCannotBeWritten) {
  Harness h(fieldDesktop({{"value", "abc"}, {"settable", {"AXValue", "AXFocused"}}, {"ignoresValue", true}, {"keys", "front"}},
                         812));
  EXPECT_EQ(type(h, "xyz")["method"], "keys");
  EXPECT_EQ(value(h), "xyz");
  const auto events = h.sim().postedEvents();
  ASSERT_FALSE(events.empty());
  // The first event carries Command: select-all comes before any text, otherwise "xyz" would be
  // added to "abc".
  EXPECT_EQ(events[0].event.flags, platform::kCGEventFlagMaskCommand);
}

TEST(TypeText, ClickThatFocusesAPasswordFieldIsRefused) {
  // The click meant for the field moves the focus to the password field. Which element has the
  // focus must therefore be checked after the click and before the first key; mouse events are
  // allowed here, key presses are not.
  Harness h(fieldDesktop({{"value", "abc"}, {"ignoresValue", true}, {"keys", "front"}, {"on", {{"click", {{{"focus", "pin"}}}}}}},
                         812));
  EXPECT_EQ(type(h, "secret"), (json{{"ok", false}, {"error", "Vanu never types into password fields."}}));
  EXPECT_EQ(value(h, "pin"), "(none)");
  for (const auto& e : h.sim().postedEvents()) EXPECT_NE(e.event.type, platform::EventType::keyDown);
}

TEST(TypeText, CoveredFieldGivesTheCoveringSentence) {
  // A floating window of another application stays over the chart even
  // when the chart is raised.
  json scenario = fieldDesktop({{"value", "abc"}, {"keys", "none"}});
  // The window spans x 250 to 350 and y 190 to 240, so it lies over the field's middle at (300,
  // 212).
  scenario["windows"].insert(scenario["windows"].begin(),
                             json::parse(R"({"number": 9, "pid": 501, "layer": 3, "bounds": [250, 190, 100, 50], "ax": {"role": "AXWindow"}})"));
  Harness h(scenario);
  EXPECT_EQ(type(h, "x"), (json{{"ok", false}, {"error", "Something else is covering that spot, so Vanu didn't click."}}));
}

TEST(TypeText, BackgroundKeysNeverReachAnotherField) {
  // The chart is behind Mail with its focus left in the PIN field; the
  // target field refuses both the value and the focus and is partly covered
  // by Mail's floating window. Keys posted to the process would land in the
  // PIN field, so the background stage must not type at all.
  for (const std::string text : {"abc", ""}) {
    // Empty text is tried as well because it would be sent as a Delete, which could damage the
    // password field just as typed characters could.
    json scenario = fieldDesktop({{"value", "old"}, {"keys", "any"}});
    // This refers into the first window, so it must be used before the floating window is inserted
    // at the front of the list. The insertion shifts the entries, and the reference would no
    // longer name the password field.
    auto& pin = scenario["windows"][0]["ax"]["children"][1];
    pin["value"] = "1234";
    scenario["apps"][0]["focused"] = "pin";
    scenario["windows"].insert(scenario["windows"].begin(),
                               json::parse(R"({"number": 9, "pid": 501, "layer": 3, "bounds": [250, 190, 100, 50], "ax": {"role": "AXWindow"}})"));
    Harness h(scenario);
    EXPECT_EQ(type(h, text), (json{{"ok", false}, {"error", "Something else is covering that spot, so Vanu didn't click."}}))
        << '"' << text << '"';
    EXPECT_EQ(value(h, "pin"), "1234") << '"' << text << '"';
    EXPECT_EQ(value(h), "old") << '"' << text << '"';
    for (const auto& e : h.sim().postedEvents()) EXPECT_NE(e.event.type, platform::EventType::keyDown);
  }
}

TEST(TypeText, EverythingFails) {
  // No attribute is listed as settable and no keys are accepted, so each way of writing fails and
  // the field keeps its text.
  Harness here(fieldDesktop({{"value", "abc"}}));
  EXPECT_EQ(type(here, "x"), (json{{"ok", false}, {"error", "Vanu couldn't type into that field."}}));
  EXPECT_EQ(value(here), "abc");
  Harness away(fieldDesktop({{"value", "abc"}}));
  // Window 306 is not on screen, and the answer then tells the person where to go instead of
  // blaming the field.
  EXPECT_EQ(type(away, "x", 306)["error"],
            "This step needs the EHR on screen. Go to the EHR's desktop, then press Try again (you can leave right after).");
}

TEST(TypeText, AlreadyShowingTheTextInTheEnd) {
  // Nothing can be written here, yet the type succeeds: the final comparison finds "john" inside
  // "Smith,  John" with case ignored. The method "keys" shows that the last stage was reached
  // first.
  Harness h(fieldDesktop({{"value", "Smith,  John"}}, 812));
  EXPECT_EQ(type(h, "john"), (json{{"ok", true}, {"method", "keys"}}));
}

TEST(TypeText, NumberTextFromTheWireCountsAsAbsent) {
  Harness h(fieldDesktop({{"value", "abc"}, {"settable", EDITABLE}}));
  EXPECT_EQ(h.call({{"cmd", "perform"}, {"pid", 812}, {"windowId", 305}, {"action", "type"}, {"elementPath", "0"}, {"text", 5}}),
            (json{{"ok", true}, {"method", "ax"}}));
  // The number is not turned into "5". Absent text counts as empty text, so the write clears
  // "abc".
  EXPECT_EQ(value(h), "");
}

json stepper(json fields) {
  // The overrides go in twice: here over the stepper's defaults, then in fieldDesktop over the
  // text field's, which is how the role becomes AXIncrementor.
  json s = {{"role", "AXIncrementor"}, {"actions", {"AXIncrement", "AXDecrement"}}, {"step", 1}};
  s.update(fields);
  return fieldDesktop(s);
}

TEST(StepTo, Cases) {
  struct Case {
    const char* what;
    json stepper;
    std::string text;
    bool done;
    std::string after;
  };
  // Spaces around the number and a leading plus are accepted, a line break is not. For the cap,
  // the first nudge takes 0 to 1 and 600 further steps end at 601, short of 1000. Steps of 5 from
  // 5 cannot land on 7, so that case fails. The number value goes from 2 to 4 and succeeds; "(not
  // text)" only says that the helper reads texts.
  const std::vector<Case> cases = {
      {"three increments", {{"value", "9"}}, " 12 ", true, "12"},
      {"a sign", {{"value", "9"}}, "+3", true, "3"},
      {"a line break is no number", {{"value", "9"}}, "12\n", false, "9"},
      {"a fraction", {{"value", "9"}}, "3.5", false, "9"},
      {"empty", {{"value", "9"}}, "", false, "9"},
      {"a word", {{"value", "9"}}, "ten", false, "9"},
      {"nudged from nothing", {{"value", ""}}, "3", true, "3"},
      {"capped at 600 steps", {{"value", "0"}}, "1000", false, "601"},
      {"jumps over the target", {{"value", "5"}, {"step", 5}}, "7", false, "5"},
      {"a refused step", {{"value", "4"}, {"actionResults", {{"AXIncrement", -25200}}}}, "6", false, "4"},
      {"a number value", {{"value", 2}}, "4", true, "(not text)"},
      {"held by a bound", {{"value", "8"}, {"max", 10}}, "12", false, "10"},
  };
  for (const Case& c : cases) {
    Harness h(stepper(c.stepper));
    EXPECT_EQ(stepTo(*h.ctx, h.sim().element("field"), c.text), c.done) << c.what;
    EXPECT_EQ(value(h), c.after) << c.what;
  }
}

TEST(StepTo, NudgeComesFirst) {
  Harness h(stepper({{"value", "0"}}));
  EXPECT_TRUE(stepTo(*h.ctx, h.sim().element("field"), "2"));
  // The pauses tell the steps apart: 30 ms belong to the nudge and 4 ms to the ordinary step after
  // it.
  EXPECT_EQ(h.clock.slept(), 30ms + 4ms) << "nudged to 1, one more step to 2";
}

TEST(TypeText, SteppersAreSteppedNeverTyped) {
  // The control would accept keys, so the empty event list proves that its actions did the work.
  // Text that is no number gets an error of its own, not the one for fields.
  Harness h(stepper({{"value", "1"}, {"keys", "any"}}));
  EXPECT_EQ(type(h, "5"), (json{{"ok", true}, {"method", "ax"}}));
  EXPECT_TRUE(h.sim().postedEvents().empty());
  EXPECT_EQ(type(h, "x"), (json{{"ok", false}, {"error", "Vanu couldn't set that number."}}));
}

}  // namespace
}  // namespace vanu
