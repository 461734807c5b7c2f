/*
 * Checks how a window's accessibility tree becomes a snapshot reply, and how the ids in it stay
 * usable afterwards. Many tests call snapshot directly with the harness context; those that need
 * argument checks, a find or a following perform go through Harness::call. The context carries
 * state between calls: lastSnapshot maps a process to its listed elements by id, and webEnabled
 * holds the processes whose web accessibility was switched on. Because of that, a first snapshot
 * waits longer than a later one, and tests compare the simulated clock before and after.
 */
#include "snapshot/snapshot.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/budget.h"
#include "support/harness.h"

namespace vanu {
namespace {

using namespace std::chrono_literals;
using test::Harness;
using test::node;
using test::oneWindow;

// Each attempt reads the window twice in one request each: in the web-area
// search and at the start of the walk.
int walks(Harness& h) {
  const auto calls = h.sim().calls();
  // Counts exact log lines for the element "win", so reads of its children don't matter. The log
  // accumulates over snapshots until clearCalls, which must come between two that are counted
  // separately.
  return static_cast<int>(std::count(calls.begin(), calls.end(), "copyMultipleAttributeValues win")) / 2;
}

json buttons(int count) {
  json list = json::array();
  // Buttons are 8 wide and start 10 apart, so they don't overlap and a hundred would fit across a
  // 1000-point window.
  for (int i = 0; i < count; ++i) list.push_back(node("AXButton", {10.0 * i, 10, 8, 8}, {{"title", "b" + std::to_string(i)}}));
  return list;
}

TEST(Snapshot, WithoutAccessibilityTouchesNothing) {
  Harness h(oneWindow(buttons(3), json::object(), {{"consents", {{"accessibility", false}}}}));
  // A planted entry shows whether a refused snapshot leaves the previous ids alone.
  h.ctx->lastSnapshot[10]["n1"] = Cached{};
  EXPECT_EQ(snapshot(*h.ctx, 10, 5), (json{{"ok", false}, {"error", "no-accessibility"}}));
  EXPECT_TRUE(h.ctx->webEnabled.empty());
  EXPECT_EQ(h.ctx->lastSnapshot[10].size(), 1u);
  EXPECT_EQ(h.clock.slept(), 0s);
}

TEST(Snapshot, WindowNotFoundAfterSwitchingWebAccessibility) {
  Harness h(oneWindow(buttons(3)));
  h.ctx->lastSnapshot[10]["n9"] = Cached{};
  EXPECT_EQ(snapshot(*h.ctx, 10, 6), (json{{"ok", false}, {"error", "window-not-found"}}));
  EXPECT_TRUE(h.ctx->webEnabled.contains(10));
  // The wait after switching web accessibility on is spent before the window is looked up, so even
  // a wrong window number costs it once.
  EXPECT_EQ(h.clock.slept(), 800ms);
  // A failed snapshot keeps the old cache: ids from the last good reply remain known.
  EXPECT_TRUE(h.ctx->lastSnapshot[10].contains("n9"));
}

TEST(Snapshot, ThinResultsAreRetriedThreeTimes) {
  Harness h(oneWindow(buttons(2)));
  const json first = snapshot(*h.ctx, 10, 5);
  EXPECT_EQ(first["elements"].size(), 2u);
  // One attempt and three retries. Two controls count as thin, while the three further down are
  // enough for a single walk.
  EXPECT_EQ(walks(h), 4);
  EXPECT_EQ(h.clock.slept(), 800ms + 3 * 1000ms) << "the first snapshot switched web accessibility on";

  // Clears the log of calls but not the clock, which is why the time slept so far is saved
  // separately.
  h.sim().clearCalls();
  const auto before = h.clock.slept();
  snapshot(*h.ctx, 10, 5);
  EXPECT_EQ(walks(h), 4);
  // With web accessibility already on, the 800 ms wait is gone and a retry waits 400 ms instead of
  // 1000, 1200 ms in total.
  EXPECT_EQ(h.clock.slept() - before, 3 * 400ms);

  Harness enough(oneWindow(buttons(3)));
  snapshot(*enough.ctx, 10, 5);
  EXPECT_EQ(walks(enough), 1);
}

// A long page scrolled down: the records go first to the controls on
// screen, then to the rest in walk order; the list keeps walk order, ids
// name what they listed, and the reply says how many were left out.
TEST(Snapshot, WhatIsOnScreenIsListedWhereverThePageIsScrolled) {
  // Forty of the 300 rows are on screen, which leaves 210 records for the others. With top at 140,
  // rows 140–179 are taken first, then 0–139 and 180–249, so the last listed is 249. With top at
  // 260 the screen holds 260–299, the rest is 0–209, and the last listed is 299.
  for (const int top : {0, 140, 260}) {
    json buttons = json::array();
    // The "on" entry makes the simulated button set its own AXValue when pressed, so a test can
    // see which button an id really reached.
    for (int i = 0; i < 300; ++i)
      buttons.push_back(node("AXButton", {10, (i - top) * 20.0, 100, 18},
                             {{"id", "b" + std::to_string(i)}, {"title", "Refill " + std::to_string(i)},
                              {"actions", {"AXPress"}},
                              {"on", {{"AXPress", {{{"set", "AXValue"}, {"value", "pressed"}}}}}}}));
    Harness h(oneWindow(buttons));
    const json reply = h.call({{"cmd", "snapshot"}, {"pid", 10}, {"windowId", 5}});
    const json& elements = reply["elements"];
    ASSERT_EQ(elements.size(), 250u) << top;
    EXPECT_EQ(reply["truncated"], true) << top;
    EXPECT_EQ(reply["unlisted"], 50) << top;
    // Rows top..top+39 fill the 800-point window.
    std::vector<int> listed;
    // Skips the seven characters of "Refill " to get the row number.
    for (const json& e : elements) listed.push_back(std::stoi(e["name"].get<std::string>().substr(7)));
    EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end())) << top;
    // Row top + 39 ends at 798 points and is inside the window; row top + 40 would start at 800,
    // just below it.
    for (int i = top; i < top + 40; ++i)
      EXPECT_NE(std::find(listed.begin(), listed.end(), i), listed.end()) << "row " << i << " at " << top;
    for (size_t i = 0; i < elements.size(); ++i) EXPECT_EQ(elements[i]["id"], "n" + std::to_string(i + 1));
    // The last listed is pressed by its id.
    const json& last = elements.back();
    // Id n250 must lead to the row it was listed for. With top at 260 that is row 299, so an id
    // taken as a position in the window would press the wrong button.
    const json pressed = h.call({{"cmd", "perform"}, {"pid", 10}, {"windowId", 5}, {"action", "click"},
                                 {"elementId", last["id"]}});
    EXPECT_EQ(pressed.value("ok", false), true) << pressed.dump();
    EXPECT_EQ(h.sim().attribute("b" + std::to_string(listed.back()), "AXValue")->text(), "pressed") << top;
  }
}

// A find lists the controls that hold its text from the whole window,
// beyond the 250 a snapshot lists, and its ids act.
TEST(Snapshot, AFindListsWhatHoldsItsTextFromTheWholeWindow) {
  json buttons = json::array();
  for (int i = 0; i < 300; ++i)
    buttons.push_back(node("AXButton", {10, i * 20.0, 100, 18},
                           {{"id", "b" + std::to_string(i)}, {"title", "Refill " + std::to_string(i)},
                            {"actions", {"AXPress"}}, {"on", {{"AXPress", {{{"set", "AXValue"}, {"value", "pressed"}}}}}}}));
  Harness h(oneWindow(buttons));
  auto find = [&](const std::string& text) {
    return h.call({{"cmd", "snapshot"}, {"pid", 10}, {"windowId", 5}, {"find", text}});
  };
  // Lower case and a doubled space still match "Refill 212": neither letter case nor the length of
  // a gap counts.
  const json one = find("refill  212");
  ASSERT_EQ(one["elements"].size(), 1u) << one.dump();
  EXPECT_EQ(one["elements"][0]["name"], "Refill 212");
  // Ids are numbered within the found list, while the path keeps the position in the window. The
  // press below reaches b212, so n1 now means the find's result and not the first row.
  EXPECT_EQ(one["elements"][0]["id"], "n1");
  EXPECT_EQ(one["elements"][0]["path"], "212");
  EXPECT_FALSE(one.contains("truncated"));
  const json pressed = h.call({{"cmd", "perform"}, {"pid", 10}, {"windowId", 5}, {"action", "click"}, {"elementId", "n1"}});
  EXPECT_EQ(pressed.value("ok", false), true) << pressed.dump();
  EXPECT_EQ(h.sim().attribute("b212", "AXValue")->text(), "pressed");
  const json many = find("Refill");
  EXPECT_EQ(many["elements"].size(), 250u);
  EXPECT_EQ(many["unlisted"], 50);
  // No match is an empty list, not an error.
  EXPECT_EQ(find("Refill 999")["elements"].size(), 0u);
}

// A window of more controls than a find keeps (4 400 buttons): what holds
// the text is found wherever it stands, the last row too.
TEST(Snapshot, AFindReachesPastTheControlsItCouldKeep) {
  json rows = json::array();
  // Each row is a group of four buttons, so paths have two parts: the row, then the button within
  // it. The last row starts at 21980 points, far below the window's 800.
  for (int r = 0; r < 1100; ++r) {
    json row = node("AXGroup", {0, r * 20.0, 900, 20});
    for (int b = 0; b < 4; ++b)
      row["children"].push_back(node("AXButton", {10 + b * 100.0, r * 20.0, 80, 18},
                                     {{"title", "Refill " + std::to_string(r) + "." + std::to_string(b)}}));
    rows.push_back(row);
  }
  Harness h(oneWindow(rows));
  const json found = h.call({{"cmd", "snapshot"}, {"pid", 10}, {"windowId", 5}, {"find", "Refill 1099.3"}});
  // The dump is shortened because a failing reply could hold hundreds of elements.
  ASSERT_EQ(found["elements"].size(), 1u) << found.dump().substr(0, 500);
  EXPECT_EQ(found["elements"][0]["name"], "Refill 1099.3");
  EXPECT_EQ(found["elements"][0]["path"], "1099.3");
}

TEST(Snapshot, ReplyAndCache) {
  Harness h(oneWindow(json::parse(R"([
    {"role": "AXStaticText", "value": "Line one", "frame": [0, 0, 50, 10]},
    {"role": "AXButton", "title": "A", "frame": [0, 20, 10, 10]},
    {"role": "AXButton", "title": "B", "frame": [0, 40, 10, 10]},
    {"role": "AXStaticText", "value": "Line two", "frame": [0, 60, 50, 10]},
    {"role": "AXButton", "title": "C", "frame": [0, 80, 10, 10]}])")));
  const json reply = snapshot(*h.ctx, 10, 5);
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["title"], "Chart");
  EXPECT_EQ(reply["bounds"], (json{{"x", 0}, {"y", 0}, {"w", 1000}, {"h", 800}}));
  EXPECT_EQ(reply["text"], "Line one\nLine two");
  // The window itself is counted along with its five children.
  EXPECT_EQ(reply["nodes"], 6);
  EXPECT_FALSE(reply.contains("url"));
  EXPECT_EQ(h.ctx->lastSnapshot[10].size(), 3u);
  // Ids count listed controls, paths count children of every kind: B is the second control but the
  // third child, so it is n2 at path 2.
  EXPECT_EQ(h.ctx->lastSnapshot[10]["n2"].path, "2");
  EXPECT_EQ(h.ctx->lastSnapshot[10]["n2"].el, h.sim().element("#3"));
}

// A request whose time is up reads nothing more: the snapshot answers at
// once with what it has, says so, and does not wait to retry.
TEST(Snapshot, ASpentRequestAnswersWhatItReadAndSaysItWasCut) {
  Harness h(oneWindow(buttons(3)));
  // This first snapshot also gets the 800 ms web accessibility wait out of the way, so that a
  // sleep seen later could only come from a retry.
  EXPECT_FALSE(snapshot(*h.ctx, 10, 5).contains("truncated"));
  const auto slept = h.clock.slept();
  // The deadline is set on the real steady clock, not the harness clock. The budget is declared
  // before its scope, so it outlives the scope that refers to it.
  const platform::Budget spent(std::chrono::steady_clock::now() - 1ms, nullptr);
  platform::BudgetScope scope(spent);
  const json reply = snapshot(*h.ctx, 10, 5);
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["truncated"], true);
  // An empty list would normally be thin and cause three retries; the spent budget overrides that.
  // The field must still be an array, not null.
  EXPECT_EQ(reply["elements"], json::array());
  EXPECT_EQ(h.clock.slept(), slept) << "no retry after the deadline";
}

TEST(Snapshot, TextIsCutTo2000Characters) {
  json texts = json::array();
  // With its line break a text takes 300 characters, so 15 of them come to 4499. The limit falls
  // 200 characters into the seventh: the cut is made by length, not at the end of a line.
  for (int i = 0; i < 15; ++i) texts.push_back(node("AXStaticText", {0, 0, 5, 5}, {{"value", std::string(299, 'a' + i)}}));
  Harness h(oneWindow(texts));
  const std::string text = snapshot(*h.ctx, 10, 5)["text"];
  EXPECT_EQ(text.size(), 2000u);
  EXPECT_EQ(text.substr(299, 2), "\nb");
}

TEST(Snapshot, NextSnapshotReplacesOnlyItsProcessesCache) {
  json scenario = oneWindow(buttons(4));
  scenario["apps"].push_back({{"pid", 11}});
  scenario["windows"].push_back(json::parse(R"({"number": 6, "pid": 11, "bounds": [0, 0, 300, 300],
    "ax": {"role": "AXWindow", "frame": [0, 0, 300, 300], "children": [
      {"role": "AXButton", "title": "x", "frame": [0, 0, 9, 9]}, {"role": "AXButton", "title": "y", "frame": [10, 0, 9, 9]},
      {"role": "AXButton", "title": "z", "frame": [20, 0, 9, 9]}]}})"));
  Harness h(scenario);
  snapshot(*h.ctx, 10, 5);
  snapshot(*h.ctx, 11, 6);
  EXPECT_EQ(h.ctx->lastSnapshot[10].size(), 4u);
  EXPECT_EQ(h.ctx->lastSnapshot[11].size(), 3u);
  // An id that no walk could produce: it disappears only if the process's map is replaced as a
  // whole rather than merged into.
  h.ctx->lastSnapshot[11]["n99"] = Cached{};
  snapshot(*h.ctx, 11, 6);
  EXPECT_FALSE(h.ctx->lastSnapshot[11].contains("n99"));
  EXPECT_EQ(h.ctx->lastSnapshot[10].size(), 4u);
}

// A browser window: its own controls beside a page nested a few levels down.
json browser(json pageChildren, json pageExtra = json::object(), bool withPage = true) {
  // The page is taller than the 800-point window and runs from 100 to 1300, so a control can lie
  // inside the page and still be off screen.
  json page = {{"id", "page"}, {"role", "AXWebArea"}, {"frame", {0, 100, 1000, 1200}},
               {"url", "https://ehr.example/chart"}, {"children", std::move(pageChildren)}};
  // Replaces whole values by key, which lets a caller change the address or the frame.
  page.update(pageExtra);
  // json::array is spelled out because plain braces around a single json value may be read as a
  // copy of it instead of a list of one.
  json content = node("AXGroup", {0, 100, 1000, 700}, {{"children", json::array({node("AXScrollArea", {0, 100, 1000, 700},
                                                                                      {{"children", json::array({page})}})})}});
  json children = buttons(4);
  if (withPage) children.push_back(content);
  return oneWindow(children, json::object(), {{"apps", {{{"pid", 10}, {"bundleId", "com.google.Chrome"}}}}});
}

TEST(Snapshot, BrowserWalksOnlyThePage) {
  Harness h(browser(json::parse(R"([{"role": "AXButton", "title": "Sign", "frame": [10, 150, 80, 20]},
                                    {"role": "AXButton", "title": "Below", "frame": [10, 900, 80, 20]},
                                    {"role": "AXButton", "title": "More", "frame": [100, 150, 80, 20]}])")));
  const json reply = snapshot(*h.ctx, 10, 5);
  ASSERT_EQ(reply["elements"].size(), 3u);
  EXPECT_EQ(reply["elements"][0]["name"], "Sign");
  // Paths start from the window even though the walk starts at the page, so they can be followed
  // without knowing where the page was.
  EXPECT_EQ(reply["elements"][0]["path"], "4.0.0.0");
  EXPECT_EQ(reply["elements"][1]["offscreen"], true) << "the page is clipped to the window";
  EXPECT_EQ(reply["url"], "https://ehr.example/chart");
  EXPECT_EQ(h.ctx->lastSnapshot[10]["n1"].path, "4.0.0.0");
}

TEST(Snapshot, BrowserWithoutPageIsRetriedWhateverItsControls) {
  Harness h(browser(json::array(), json::object(), false));
  const json reply = snapshot(*h.ctx, 10, 5);
  EXPECT_EQ(reply["elements"].size(), 4u);
  // Four controls would be enough for another application, but in a browser they don't stand in
  // for a page. After the last retry they are returned all the same.
  EXPECT_EQ(walks(h), 4);
  EXPECT_EQ(h.ctx->webEnabled, std::set<platform::Pid>{10});
}

TEST(Snapshot, UrlAsText) {
  // update stores the null under "url" and does not remove the key. The address then comes from
  // the plain string given as AXURL.
  Harness h(browser(buttons(3), {{"url", nullptr}, {"attrs", {{"AXURL", "about:blank"}}}}));
  EXPECT_EQ(snapshot(*h.ctx, 10, 5)["url"], "about:blank");
}

TEST(FindWebArea, LargestFirstFoundWithinFourteenLevels) {
  auto scenario = [](json first, json second) {
    return oneWindow(json::array({node("AXGroup", {}, {{"children", json::array({first})}}),
                                  node("AXGroup", {}, {{"children", json::array({second})}})}));
  };
  auto area = [](const char* id, double h, json kids = json::array()) {
    return node("AXWebArea", {0, 0, 800, h}, {{"id", id}, {"children", kids}});
  };
  struct Case {
    json scenario;
    std::string found;
  };
  // The areas are equally wide, so one point of height decides, in either order. On a tie the
  // first one found stays. The last case has a taller area inside "a", and the outer one is still
  // the answer.
  const std::vector<Case> cases = {
      {scenario(area("a", 600), area("b", 601)), "b"},
      {scenario(area("a", 601), area("b", 600)), "a"},
      {scenario(area("a", 600), area("b", 600)), "a"},
      {scenario(area("a", 600, {area("inner", 9000)}), area("b", 10)), "a"},
  };
  for (const Case& c : cases) {
    Harness h(c.scenario);
    auto found = findWebArea(h.sim().accessibility(), h.sim().element("win"));
    ASSERT_TRUE(found);
    EXPECT_EQ(h.sim().idOf(found->first), c.found);
  }

  auto nested = [&](int levels) {
    json inner = area("deep", 100);
    // The area itself is one level and the loop adds levels - 1 groups around it.
    for (int i = 1; i < levels; ++i) inner = node("AXGroup", {}, {{"children", json::array({inner})}});
    return oneWindow(json::array({inner}));
  };
  Harness fourteen(nested(14));
  auto found = findWebArea(fourteen.sim().accessibility(), fourteen.sim().element("win"));
  ASSERT_TRUE(found);
  // The second part of the result is the path from the window, one index for each level.
  EXPECT_EQ(found->second.size(), 14u);
  Harness fifteen(nested(15));
  EXPECT_FALSE(findWebArea(fifteen.sim().accessibility(), fifteen.sim().element("win")));
}

TEST(SnapshotCommand, ArgumentChecksInOrder) {
  // The second argument is the process whose windows are refused as Vanu's own.
  Harness h(oneWindow(buttons(3)), 900);
  // The first request names process 900 but no window and gets the message about missing
  // arguments, so presence is checked before ownership. A negative window number counts as
  // missing.
  const std::vector<std::pair<json, std::string>> cases = {
      {{{"cmd", "snapshot"}, {"pid", 900}}, "pid and windowId are required"},
      {{{"cmd", "snapshot"}, {"windowId", 5}}, "pid and windowId are required"},
      {{{"cmd", "snapshot"}, {"pid", 900}, {"windowId", 5}}, "Vanu doesn't read its own windows."},
      {{{"cmd", "snapshot"}, {"pid", 10}, {"windowId", -5}}, "pid and windowId are required"},
  };
  for (const auto& [request, error] : cases)
    EXPECT_EQ(h.call(request), (json{{"ok", false}, {"error", error}})) << request;
  Harness noParent(oneWindow(buttons(3)), -1);
  // Here -1 equals the harness's own process number and is refused as such; ordinary processes are
  // read as usual.
  EXPECT_EQ(noParent.call({{"cmd", "snapshot"}, {"pid", -1}, {"windowId", 5}})["error"], "Vanu doesn't read its own windows.");
  EXPECT_EQ(noParent.call({{"cmd", "snapshot"}, {"pid", 10}, {"windowId", 5}})["ok"], true);
}

}  // namespace
}  // namespace vanu
