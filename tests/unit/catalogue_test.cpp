/*
 * Checks which windows are listed, what each record holds and how single windows are looked up by
 * number, against a simulated desktop described in JSON. Tests start from a plain window that
 * passes the filters, change the one setting they are about, build a Harness from the scenario and
 * query its context. Some also read the simulator's record of calls, so they hold down the cost of
 * a listing as well as its result; that record is read after the listing has run.
 */
#include "windows/catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/harness.h"

namespace vanu {
namespace {

using test::Harness;

// The merge is shallow: a key in extra replaces the default outright, so a test that changes one
// bound must give all four as x, y, width, height. Without extra, window 1 is 800 by 600 at (10,
// 20) and titled "W1".
json window(int number, int pid, json extra = json::object()) {
  json w = {{"number", number}, {"pid", pid}, {"bounds", {10, 20, 800, 600}}, {"name", "W" + std::to_string(number)}};
  w.update(extra);
  return w;
}

// Pid 10 is the ordinary application whose windows are listed, while policy 1 makes pid 11 an
// accessory whose windows are not. Pids 900 and 4242 carry no policy, so nothing in their entries
// excludes them.
json apps() {
  return json::array({{{"pid", 10}, {"bundleId", "com.riverside.chart"}, {"name", "Chart"}},
                      {{"pid", 11}, {"name", "Helper Tool"}, {"policy", 1}},
                      {{"pid", 900}, {"name", "Vanu"}},
                      {{"pid", 4242}, {"name", "vanu-helper"}}});
}

std::vector<int> listedNumbers(Harness& h) {
  std::vector<int> numbers;
  for (const json& record : listWindows(*h.ctx)) numbers.push_back(record["windowId"]);
  return numbers;
}

TEST(ListWindows, RecordOfAPlainWindow) {
  Harness h(json{{"apps", apps()}, {"windows", {window(1, 10)}}});
  EXPECT_EQ(listWindows(*h.ctx), json::parse(R"([{"windowId": 1, "pid": 10, "onScreen": true,
    "bundleId": "com.riverside.chart", "app": "Chart", "title": "W1",
    "bounds": {"x": 10, "y": 20, "w": 800, "h": 600}}])"));
}

// Each window is kept or dropped by exactly one boundary.
TEST(ListWindows, Filters) {
  struct Case {
    const char* what;
    json window;
    bool listed;
  };
  // Numeric limits are tried from both sides: opacity 0.04 drops a window and 0.05 keeps it, width
  // 159.5 drops it and 160 by 120 keeps it. A missing opacity counts as visible, but missing
  // bounds, layer, owner or number drop the window.
  const std::vector<Case> cases = {
      {"opacity 0.04", window(1, 10, {{"alpha", 0.04}}), false},
      {"opacity 0.05", window(1, 10, {{"alpha", 0.05}}), true},
      {"no opacity", window(1, 10, {{"alpha", nullptr}}), true},
      {"width 159.5", window(1, 10, {{"bounds", {0, 0, 159.5, 500}}}), false},
      {"height 119", window(1, 10, {{"bounds", {0, 0, 500, 119}}}), false},
      {"160 by 120", window(1, 10, {{"bounds", {0, 0, 160, 120}}}), true},
      {"no bounds", window(1, 10, {{"omit", {"kCGWindowBounds"}}}), false},
      {"layer 3", window(1, 10, {{"layer", 3}}), false},
      {"no layer", window(1, 10, {{"omit", {"kCGWindowLayer"}}}), false},
      {"layer of the wrong type", window(1, 10, {{"description", {{"kCGWindowLayer", "0"}}}}), false},
      {"no owner", window(1, 10, {{"omit", {"kCGWindowOwnerPID"}}}), false},
      {"no number", window(1, 10, {{"omit", {"kCGWindowNumber"}}}), false},
      {"accessory application", window(1, 11), false},
      {"no running application", window(1, 77), true},
      {"the Vanu app", window(1, 900), false},
      {"the helper itself", window(1, 4242), false},
      {"minimised with a title", window(1, 10, {{"onScreen", false}}), true},
      {"minimised without a title", window(1, 10, {{"onScreen", false}, {"name", ""}}), false},
      {"on screen without a title", window(1, 10, {{"name", ""}}), true},
      {"desktop element", window(1, 10, {{"desktopElement", true}}), false},
  };
  for (const Case& c : cases) {
    // The two pids name the Vanu app and the helper, and they alone make the rows for 900 and 4242
    // fail. Every row gets a fresh harness with a single window, so the count can only be 1 or 0.
    Harness h(json{{"apps", apps()}, {"windows", {c.window}}}, 900, 4242);
    EXPECT_EQ(listedNumbers(h).size(), c.listed ? 1u : 0u) << c.what;
  }
}

TEST(ListWindows, FieldDefaults) {
  Harness h(json{{"apps", apps()},
                 {"windows", {window(1, 77), window(2, 10, {{"ownerName", ""}}), window(3, 10, {{"omit", {"kCGWindowOwnerName"}}})}}});
  // Records come in the order of the scenario's windows. The size is asserted before indexing,
  // because reading past the end of a const json array is undefined.
  const json records = listWindows(*h.ctx);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["bundleId"], "");
  EXPECT_EQ(records[0]["app"], "");
  EXPECT_EQ(records[1]["app"], "") << "an empty owner name still counts";
  EXPECT_EQ(records[2]["app"], "Chart") << "without one, the application's name";
}

// Windows 1 and 2 have no title from the server, only from their accessibility elements, the
// second as an attributed string. Window 3 belongs to the accessory application and window 4 sits
// on layer 8, so two records are expected from four windows.
json untitledTwoWindowApp(bool trusted) {
  return json{{"consents", {{"accessibility", trusted}}},
              {"apps", apps()},
              {"windows",
               {window(1, 10, {{"name", ""}, {"ax", {{"role", "AXWindow"}, {"title", "Chart — DOE, JANE"}}}}),
                window(2, 10, {{"name", ""}, {"ax", {{"role", "AXWindow"}, {"attrs", {{"AXTitle", {{"attributed", "Labs"}}}}}}}}),
                window(3, 11, {{"name", ""}}),
                window(4, 10, {{"layer", 8}, {"name", ""}})}}};
}

TEST(ListWindows, TitlesFromAccessibilityOncePerProcess) {
  Harness h(untitledTwoWindowApp(true));
  const json records = listWindows(*h.ctx);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["title"], "Chart — DOE, JANE");
  EXPECT_EQ(records[1]["title"], "Labs");
  // Both listed windows belong to pid 10 and both need a title, yet the application is asked for
  // its windows once. Asking per window would make this count 2.
  const auto calls = h.sim().calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "copyAttributeValue app:10 AXWindows"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "copyAttributeValue app:11 AXWindows"), 0)
      << "a window dropped by the cheap tests costs no accessibility request";
  // Matches on the start of the call, so its arguments do not matter.
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("copyWindowInfo", 0) == 0; }), 1);
}

TEST(ListWindows, NoAccessibilityRequestWithoutPermission) {
  Harness h(untitledTwoWindowApp(false));
  const json records = listWindows(*h.ctx);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["title"], "");
  // Looks for the call's name anywhere in the record, so a request to any element fails the test,
  // not just one for the window list.
  for (const std::string& call : h.sim().calls()) EXPECT_EQ(call.find("copyAttributeValue"), std::string::npos) << call;
}

TEST(ListWindows, WindowElementThatDoesNotTellItsNumberGivesNoTitle) {
  json scenario = untitledTwoWindowApp(true);
  // Index 0 is window number 1. Its title stays empty rather than being guessed from the element's
  // position, and window 2 of the same process still gets its own.
  scenario["windows"][0]["ax"]["reportsWindowNumber"] = false;
  Harness h(scenario);
  const json records = listWindows(*h.ctx);
  EXPECT_EQ(records[0]["title"], "");
  EXPECT_EQ(records[1]["title"], "Labs");
}

TEST(ListWindows, NoListFromTheServer) {
  // The window would be listed if the server answered, so the empty array comes from the failure
  // alone, and the lookup by number finds nothing either.
  Harness h(json{{"windowListFails", true}, {"windows", {window(1, 10)}}});
  EXPECT_EQ(listWindows(*h.ctx), json::array());
  EXPECT_FALSE(cgWindow(*h.ctx, 1));
}

TEST(WindowCatalogue, LookupsByNumber) {
  // Window 1, on layer 25 and 3 by 4 in size, would fail the listing's filters, which the lookup
  // does not apply. Windows 3 and 4 lack usable bounds: one has none, the other has X and Y but no
  // size, and the origin is then not kept on its own.
  Harness h(json{{"windows",
                 {window(1, 10, json::parse(R"({"layer": 25, "bounds": [1, 2, 3, 4]})")),
                  window(2, 10, json::parse(R"({"onScreen": false})")),
                  window(3, 10, json::parse(R"({"omit": ["kCGWindowBounds"]})")),
                  window(4, 10, json::parse(R"({"description": {"kCGWindowBounds": {"dict": {"X": 1, "Y": 2}}}})"))}}});
  ASSERT_TRUE(cgWindow(*h.ctx, 1)) << "any window the server knows, whatever its layer";
  EXPECT_EQ(cgWindow(*h.ctx, 1)->frame(), platform::Rect::make(1, 2, 3, 4));
  EXPECT_EQ(cgWindow(*h.ctx, 3)->frame(), platform::Rect{});
  EXPECT_EQ(cgWindow(*h.ctx, 4)->frame(), platform::Rect{}) << "a dictionary without a size";
  EXPECT_FALSE(cgWindow(*h.ctx, 99));
  // Being found is not enough: window 2 is known but off screen, and 99 is unknown, and both
  // answer false.
  EXPECT_TRUE(onCurrentDesktop(*h.ctx, 1));
  EXPECT_FALSE(onCurrentDesktop(*h.ctx, 2));
  EXPECT_FALSE(onCurrentDesktop(*h.ctx, 99));
}

}  // namespace
}  // namespace vanu
