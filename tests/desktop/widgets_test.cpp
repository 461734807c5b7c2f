// The widgets web EHRs are built from, in both browsers, on one page of
// open-source libraries (tests/fixtures/widgets.html): a suggestion box, a
// rich-text note, a date field made of sections, a virtual grid whose row
// elements are reused as it scrolls, and a modal dialog over an overlay.
// Every effect counts only as the page itself reports it; what cannot be
// done is refused before anything reaches the page. A dialog drawn in a
// portal over a page (tests/fixtures/portal.html) takes typing too.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/browser.h"
#include "desktop/session.h"
#include "support/process.h"

namespace vanu {
namespace {

using nlohmann::json;
using test::Browser;
using test::elementNamed;
namespace fs = std::filesystem;

const char* const GONE = "That element isn't on the screen any more.";

class Widgets : public ::testing::TestWithParam<Browser> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.started()) << "http.server did not start";
    profile = fs::temp_directory_path() / ("vanu-widgets-" + std::to_string(getpid()));
    browser = test::startBrowser(GetParam(), server.url("widgets.html"), profile);
    ASSERT_GT(browser.pid, 0);
    window = test::windowTitled(session, "Medication orders", std::chrono::seconds(60));
    ASSERT_TRUE(window.is_object()) << "the browser shows the page";
    ASSERT_TRUE(elementNamed(test::snapshotWith(session, window, "button", "Review order"), "button", "Review order")
                    .is_object());
  }
  void TearDown() override {
    browser = {};
    std::error_code ec;
    fs::remove_all(profile, ec);
  }

  json snapshot() {
    return session.call({{"cmd", "snapshot"}, {"pid", window["pid"]}, {"windowId", window["windowId"]}});
  }
  json named(const std::string& role, const std::string& name) { return elementNamed(snapshot(), role, name); }
  json perform(json request) { return session.performInFront(window, std::move(request)); }
  json act(const std::string& action, const json& e, const std::string& text = "") {
    json request = {{"action", action}, {"elementId", e.value("id", "")}};
    if (!text.empty()) request["text"] = text;
    return perform(std::move(request));
  }

  test::PageServer server;
  fs::path profile;
  test::Child browser;
  test::Session session;
  json window;
};

// A box whose suggestions appear as one types: the page's value is only
// what was chosen from them, never the text typed. A choice that fails
// leaves the box as it was.
TEST_P(Widgets, SuggestionChosenAndOnlyThen) {
  auto box = [&] { return named("combobox", "Medication"); };
  ASSERT_TRUE(box().is_object()) << snapshot().dump();
  struct Case {
    const char* text;
    bool chosen;
    const char* shown;  // the box's value afterwards
  };
  const Case cases[] = {
      {"Warfarin 5 mg", false, ""},  // no such suggestion
      {"Metformin 850 mg", true, "Metformin 850 mg"},
      {"Metformin 500 mg", true, "Metformin 500 mg"},  // not its namesake
      {"Warfarin 5 mg", false, "Metformin 500 mg"},    // the earlier choice back
  };
  long choices = 0;
  for (const Case& c : cases) {
    const json reply = act("select", box(), c.text);
    EXPECT_EQ(reply.value("ok", !c.chosen), c.chosen) << c.text << ": " << reply.dump();
    if (c.chosen) {
      ++choices;
      EXPECT_EQ(server.latest("medication"), c.text);
    }
    EXPECT_EQ(server.reports("medication="), choices) << c.text << ": the page heard another choice";
    EXPECT_EQ(box().value("value", "?"), c.shown) << c.text;
  }
}

// A box that takes a suggestion only from a pointer: where the browser's
// own action on a suggestion makes none, the suggestion is clicked where
// it is drawn, over the page beneath.
TEST_P(Widgets, SuggestionThatOnlyAPointerTakes) {
  json reply = act("select", named("combobox", "Pharmacy"), "cvs main");
  EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
  // Firefox's action on a suggestion only marks it selected; Chromium's
  // may make a pointer of its own.
  if (GetParam() == Browser::firefox) {
    EXPECT_EQ(reply.value("method", ""), "mouse") << reply.dump();
  }
  EXPECT_EQ(server.latest("pharmacy"), "CVS Main Street");
  const json box = named("combobox", "Pharmacy");
  EXPECT_EQ(box.value("value", ""), "CVS Main Street") << box;
  EXPECT_FALSE(box.contains("options")) << "the list is closed again";
}

// A rich-text note holds a paragraph per line; a date field is three
// sections. Each reads as its whole text, so typing into it is confirmed.
TEST_P(Widgets, NoteAndDateTypedAndConfirmed) {
  const std::string note = "Take with food.\nCheck renal function in 2 weeks.";
  json reply = act("type", named("textarea", "Note"), note);
  EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
  EXPECT_EQ(server.latest("note"), note);
  EXPECT_EQ(named("textarea", "Note").value("value", ""), note);

  json date = named("textfield", "Start date");
  ASSERT_TRUE(date.is_object()) << snapshot().dump();
  EXPECT_EQ(date.value("value", ""), "mm/dd/yyyy") << date;
  reply = act("type", date, "03/14/2027");
  EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
  EXPECT_EQ(server.latest("start"), "2027-03-14");
  EXPECT_EQ(named("textfield", "Start date").value("value", ""), "03/14/2027");

  // The browser's own date field is read as it shows its parts.
  json stop = named("textfield", "Stop date");
  ASSERT_TRUE(stop.is_object()) << snapshot().dump();
  reply = act("type", stop, "03/14/2027");
  EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
  EXPECT_EQ(server.latest("stop"), "2027-03-14");
  EXPECT_EQ(named("textfield", "Stop date").value("value", ""), "03/14/2027") << snapshot().dump();
  // A date there already is typed over, part by part.
  reply = act("type", named("textfield", "Stop date"), "12/01/2026");
  EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
  EXPECT_EQ(server.latest("stop"), "2026-12-01");
}

// While a modal dialog covers the page, nothing behind it is listed or
// acted on; its own button works.
TEST_P(Widgets, ModalDialogBlocksWhatLiesBehind) {
  const json before = snapshot();
  const json next = elementNamed(before, "button", "Next page");
  ASSERT_TRUE(next.is_object()) << before.dump();
  json reply = act("click", elementNamed(before, "button", "Review order"));
  EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
  ASSERT_EQ(server.latest("dialog"), "shown");

  // By the id listed before the dialog opened, and by its path.
  for (const json& request : {json{{"action", "click"}, {"elementId", next["id"]}},
                              json{{"action", "click"}, {"elementPath", next["path"]}}}) {
    reply = perform(request);
    EXPECT_EQ(reply.value("ok", true), false) << reply.dump();
    EXPECT_NE(reply.value("error", "").find("dialog"), std::string::npos) << reply.dump();
  }
  EXPECT_EQ(server.reports("clicked="), 0) << "a press reached the page behind the dialog";

  const json open = snapshot();
  EXPECT_TRUE(elementNamed(open, "button", "Keep editing").is_object()) << open.dump();
  for (const json& e : open["elements"]) EXPECT_NE(e.value("name", ""), "Next page") << open.dump();
  reply = act("click", elementNamed(open, "button", "Keep editing"));
  EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
  EXPECT_EQ(server.latest("dialog"), "hidden");
  EXPECT_TRUE(named("button", "Next page").is_object()) << "the page is back once the dialog closed";
}

// A virtual grid reuses its row elements as it scrolls: the button at a
// listed path now belongs to another row, and a press by path alone is
// refused; read again, the path names the new row's button.
TEST_P(Widgets, GridRowByPathAfterAScroll) {
  auto refillOf = [](const json& snapshot, const std::string& row) {
    for (const json& e : snapshot.value("elements", json::array()))
      if (e.value("name", "") == "Refill" && e.value("context", "") == row) return e;
    return json();
  };
  const json listed = refillOf(snapshot(), "Medication 2");
  ASSERT_TRUE(listed.is_object()) << snapshot().dump();
  ASSERT_EQ(act("click", named("button", "Next page")).value("ok", false), true);
  ASSERT_EQ(server.latest("clicked"), "Next page");

  json reply = perform({{"action", "click"}, {"elementPath", listed["path"]}});
  EXPECT_EQ(reply, (json{{"id", reply["id"]}, {"ok", false}, {"error", GONE}}));
  EXPECT_EQ(server.reports("refill="), 0) << "another row's Refill was pressed";

  const json now = refillOf(snapshot(), "Medication 10");
  ASSERT_TRUE(now.is_object());
  EXPECT_EQ(now["path"], listed["path"]) << "the row element is the same one";
  reply = perform({{"action", "click"}, {"elementPath", now["path"]}});
  EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
  EXPECT_EQ(server.latest("refill"), "Medication 10");
}

INSTANTIATE_TEST_SUITE_P(Browsers, Widgets, ::testing::Values(Browser::chromium, Browser::firefox),
                         [](const auto& browser) { return std::string(test::nameOf(browser.param)); });

// A dialog drawn in a portal over the page (tests/fixtures/portal.html),
// opened from the top of the page and from far down it: its fields take
// typing where they are drawn, and its Save reaches the page.
class PortalDialog : public ::testing::TestWithParam<std::tuple<Browser, const char*>> {};

TEST_P(PortalDialog, FieldsTakeTypingWhereTheyAreDrawn) {
  const auto [kind, opener] = GetParam();
  test::PageServer server;
  ASSERT_TRUE(server.started());
  const fs::path profile = fs::temp_directory_path() / ("vanu-portal-" + std::to_string(getpid()));
  test::Child browser = test::startBrowser(kind, server.url("portal.html"), profile);
  test::Session session;
  const json window = test::windowTitled(session, "Vitals", std::chrono::seconds(60));
  ASSERT_TRUE(window.is_object());
  const json open = elementNamed(test::snapshotWith(session, window, "button", opener), "button", opener);
  ASSERT_TRUE(open.is_object());
  json reply = session.performInFront(window, {{"action", "click"}, {"elementId", open["id"]}});
  ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
  ASSERT_TRUE(server.says("dialog=open"));
  const json dialog = test::snapshotWith(session, window, "textfield", "Pulse");
  struct Typed {
    const char* field;
    const char* report;  // the page's name for it
    const char* text;
  };
  for (const Typed& t : {Typed{"Systolic", "systolic", "128"}, Typed{"Pulse", "pulse", "72"},
                         Typed{"Note", "vitals-note", "Seated, left arm"}}) {
    const json field = elementNamed(test::snapshotWith(session, window, "textfield", t.field), "textfield", t.field);
    ASSERT_TRUE(field.is_object()) << t.field << ": " << dialog.dump().substr(0, 3000);
    reply = session.performInFront(window, {{"action", "type"}, {"elementId", field["id"]}, {"text", t.text}});
    EXPECT_EQ(reply.value("ok", false), true) << t.field << ": " << reply.dump();
    EXPECT_EQ(server.latest(t.report), t.text);
  }
  const json save = elementNamed(test::snapshotWith(session, window, "button", "Save vitals"), "button", "Save vitals");
  reply = session.performInFront(window, {{"action", "click"}, {"elementId", save.value("id", "")}});
  EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
  EXPECT_TRUE(server.says("saved=yes"));
  browser = {};
  std::error_code ec;
  fs::remove_all(profile, ec);
}

INSTANTIATE_TEST_SUITE_P(Browsers, PortalDialog,
                         ::testing::Combine(::testing::Values(Browser::chromium, Browser::firefox),
                                            ::testing::Values("Add Vitals", "Add Vitals below")),
                         [](const ::testing::TestParamInfo<PortalDialog::ParamType>& p) {
                           return std::string(test::nameOf(std::get<0>(p.param))) +
                                  (std::string(std::get<1>(p.param)) == "Add Vitals" ? "AtTheTop" : "ScrolledDown");
                         });

}  // namespace
}  // namespace vanu
