// An action lands only on the chart the assistant read: a patient switched
// in the same window, with the same controls, is never written to, and a
// chart that merely ticks, saves or shows a toast is acted on as before.
#include "act/same_chart.h"

#include <gtest/gtest.h>

#include "input/focus.h"
#include "snapshot/identity.h"
#include "support/harness.h"

namespace vanu {
namespace {

using namespace std::chrono_literals;
using test::Harness;

// A single-page chart: a banner with the patient, a heading, the order
// form (Dose, Urgent, Sign order, Next patient), a status line and a clock
// below the form, and a toast that is not showing yet. `timeline` is what
// the page does by itself.
json chart(json timeline = json::array()) {
  json baker = json::array({{{"set", "AXValue"}, {"value", "Baker, Thomas"}, {"target", "name"}},
                            {{"set", "AXValue"}, {"value", "DOB 1958-11-30"}, {"target", "dob"}},
                            {{"set", "AXValue"}, {"value", "MRN 0099120"}, {"target", "mrn"}}});
  return json{
      {"frontmost", 812},
      {"apps", {{{"pid", 812}, {"name", "Chart"}, {"focused", "dose"}}}},
      {"timeline", std::move(timeline)},
      {"windows",
       {{{"number", 305}, {"pid", 812}, {"bounds", {0, 0, 1000, 800}},
         {"ax",
          {{"id", "win"}, {"role", "AXWindow"}, {"title", "Orders — Riverside"}, {"frame", {0, 0, 1000, 800}},
           {"children",
            {{{"id", "banner"}, {"role", "AXGroup"}, {"subrole", "AXLandmarkBanner"}, {"frame", {0, 0, 1000, 60}},
              {"children",
               {{{"id", "name"}, {"role", "AXStaticText"}, {"value", "Okafor, Adaeze"}, {"frame", {20, 20, 200, 20}}},
                {{"id", "dob"}, {"role", "AXStaticText"}, {"value", "DOB 1961-04-09"}, {"frame", {240, 20, 160, 20}}},
                {{"id", "mrn"}, {"role", "AXStaticText"}, {"value", "MRN 0048213"}, {"frame", {420, 20, 160, 20}}},
                {{"id", "name-again"}, {"role", "AXStaticText"}, {"value", "Okafor, Adaeze"},
                 {"frame", {20, 20, 200, 20}}, {"hidden", true}}}}},
             {{"role", "AXHeading"}, {"frame", {20, 70, 300, 24}},
              {"children", {{{"role", "AXStaticText"}, {"value", "Medication order"}, {"frame", {20, 70, 300, 24}}}}}},
             {{"id", "toast"}, {"role", "AXGroup"}, {"subrole", "AXApplicationAlert"}, {"frame", {600, 66, 300, 30}},
              {"hidden", true},
              {"children", {{{"role", "AXStaticText"}, {"value", "Order saved"}, {"frame", {610, 70, 200, 20}}}}}},
             {{"role", "AXStaticText"}, {"value", "Dose"}, {"frame", {20, 124, 80, 20}}},
             {{"id", "dose"}, {"role", "AXTextField"}, {"value", ""}, {"frame", {120, 120, 200, 28}},
              {"keys", "any"}, {"settable", {"AXValue", "AXFocused"}}},
             {{"id", "urgent"}, {"role", "AXCheckBox"}, {"title", "Urgent"}, {"value", 0}, {"frame", {120, 170, 100, 24}},
              {"actions", {"AXPress"}}, {"on", {{"AXPress", {{{"toggle", "AXValue"}}}}, {"click", {{{"toggle", "AXValue"}}}}}}},
             {{"id", "sign"}, {"role", "AXButton"}, {"title", "Sign order"}, {"frame", {120, 220, 120, 30}},
              {"actions", {"AXPress"}}, {"on", {{"AXPress", {{{"set", "AXValue"}, {"value", "signed"}, {"target", "record"}}}}}}},
             {{"id", "next"}, {"role", "AXButton"}, {"title", "Next patient"}, {"frame", {260, 220, 120, 30}},
              {"actions", {"AXPress"}}, {"on", {{"AXPress", baker}}}},
             {{"id", "record"}, {"role", "AXGroup"}, {"value", "draft"}},
             {{"id", "status"}, {"role", "AXGroup"}, {"subrole", "AXApplicationStatus"}, {"frame", {20, 700, 300, 20}},
              {"children", {{{"id", "status-text"}, {"role", "AXStaticText"}, {"value", "Draft"}, {"frame", {20, 700, 300, 20}}}}}},
             {{"id", "clock"}, {"role", "AXStaticText"}, {"value", "10:42:07"}, {"frame", {880, 770, 100, 20}}}}}}}}}}};
}

json perform(json fields) {
  json r = {{"cmd", "perform"}, {"pid", 812}, {"windowId", 305}};
  r.update(fields);
  return r;
}

json snapshotOf(Harness& h) { return h.call({{"cmd", "snapshot"}, {"pid", 812}, {"windowId", 305}}); }

std::string idNamed(const json& snapshot, const std::string& name) {
  for (const json& e : snapshot["elements"])
    if (e.value("name", "") == name) return e["id"];
  return "";
}

// The actions of an old snapshot, by id, by path and at a point; `ids`
// maps names to the snapshot's ids.
std::vector<std::pair<const char*, json>> everyAction(const json& snapshot) {
  return {{"type by id", perform({{"action", "type"}, {"elementId", idNamed(snapshot, "")}, {"text", "500 mg"}})},
          {"type by path", perform({{"action", "type"}, {"elementPath", "3"}, {"text", "500 mg"}})},
          {"tick by select", perform({{"action", "select"}, {"elementId", idNamed(snapshot, "Urgent")}})},
          {"press Sign", perform({{"action", "click"}, {"elementId", idNamed(snapshot, "Sign order")}})},
          {"click at Urgent", perform({{"action", "clickAt"}, {"x", 150}, {"y", 182}})},
          {"scroll", perform({{"action", "scroll"}, {"elementId", idNamed(snapshot, "Urgent")}})},
          {"key", perform({{"action", "key"}, {"text", "return"}})}};
}

void expectUntouched(Harness& h, const char* what) {
  EXPECT_EQ(h.sim().attribute("dose", "AXValue")->text(), "") << what;
  EXPECT_EQ(h.sim().attribute("urgent", "AXValue")->integer(), 0) << what;
  EXPECT_EQ(h.sim().attribute("record", "AXValue")->text(), "draft") << what;
  EXPECT_TRUE(h.sim().postedEvents().empty()) << what;
}

TEST(ChartGuard, NoActionOfAnOldSnapshotReachesAnotherPatient) {
  const json byThePage = json::array({{{"set", "AXValue"}, {"value", "Baker, Thomas"}, {"target", "name"}, {"afterMs", 5000}},
                                      {{"set", "AXValue"}, {"value", "DOB 1958-11-30"}, {"target", "dob"}, {"afterMs", 5000}},
                                      {{"set", "AXValue"}, {"value", "MRN 0099120"}, {"target", "mrn"}, {"afterMs", 5000}}});
  // A namesake: the same name, another date of birth and record number.
  const json namesake = json::array({{{"set", "AXValue"}, {"value", "DOB 1990-02-17"}, {"target", "dob"}, {"afterMs", 5000}},
                                     {{"set", "AXValue"}, {"value", "MRN 0077001"}, {"target", "mrn"}, {"afterMs", 5000}}});
  // The title alone changes: the same form now titled for another chart.
  const json retitled = json::array({{{"set", "AXTitle"}, {"value", "Orders — Baker"}, {"target", "win"}, {"afterMs", 5000}}});
  for (const auto& [how, timeline] : {std::pair{"the page switched the patient", byThePage},
                                      std::pair{"a namesake", namesake}, std::pair{"the title changed", retitled}}) {
    const auto actions = [&] {
      Harness h(chart(timeline));
      return everyAction(snapshotOf(h));
    }();
    for (const auto& [what, request] : actions) {
      Harness h(chart(timeline));
      ASSERT_EQ(snapshotOf(h).value("ok", false), true);
      h.clock.advance(6s);
      EXPECT_EQ(h.call(request), (json{{"ok", false}, {"error", OTHER_CHART}})) << how << ", " << what;
      expectUntouched(h, what);
    }
  }
}

TEST(ChartGuard, TheAssistantsOwnNextPatientBindsTheOldIdsNoMore) {
  Harness h(chart());
  const json before = snapshotOf(h);
  EXPECT_EQ(h.call(perform({{"action", "click"}, {"elementId", idNamed(before, "Next patient")}})).value("ok", false), true);
  EXPECT_EQ(h.call(perform({{"action", "click"}, {"elementId", idNamed(before, "Sign order")}}))["error"], OTHER_CHART);
  EXPECT_EQ(h.sim().attribute("record", "AXValue")->text(), "draft");
  // A snapshot of the new patient binds to the new patient.
  const json after = snapshotOf(h);
  EXPECT_EQ(h.call(perform({{"action", "click"}, {"elementId", idNamed(after, "Sign order")}})).value("ok", false), true);
  EXPECT_EQ(h.sim().attribute("record", "AXValue")->text(), "signed");
}

// Real input waits for the person's pause: a chart that moved on while the
// person was busy gets none of it.
TEST(ChartGuard, APatientSwitchedWhileThePersonWasBusyGetsNoInput) {
  // The snapshot ends at 0.8 s (the first read of an application waits
  // for its tree); the chart moves on while the helper waits for the pause.
  json desktop = chart(json::array({{{"set", "AXValue"}, {"value", "MRN 0099120"}, {"target", "mrn"}, {"afterMs", 1200}}}));
  desktop["frontmost"] = 501;
  desktop["apps"].push_back({{"pid", 501}, {"name", "Mail"}});
  for (const json& request :
       {perform({{"action", "clickAt"}, {"x", 150}, {"y", 182}}), perform({{"action", "scroll"}})}) {
    Harness h(desktop);
    snapshotOf(h);
    h.ctx->lastPersonInput = clockNanoseconds(*h.ctx);
    EXPECT_EQ(h.call(request), (json{{"ok", false}, {"error", OTHER_CHART}})) << request.dump();
    EXPECT_GE(h.clock.slept(), 1500ms) << "the person's pause was waited for";
    expectUntouched(h, request.dump().c_str());
  }
}

TEST(ChartGuard, AnUnchangedChartIsActedOnWhileItTicksSavesAndToasts) {
  json timeline = json::array();
  for (int s = 1; s <= 5; ++s)
    timeline.push_back({{"set", "AXValue"}, {"value", "10:42:0" + std::to_string(7 + s)}, {"target", "clock"}, {"afterMs", 1000 * s}});
  timeline.push_back({{"set", "AXValue"}, {"value", "Autosaved 10:42:09"}, {"target", "status-text"}, {"afterMs", 2000}});
  timeline.push_back({{"show", "toast"}, {"afterMs", 3000}});
  // The page draws its banner anew: the same name in another element.
  timeline.push_back({{"hide", "name"}, {"afterMs", 4000}});
  timeline.push_back({{"show", "name-again"}, {"afterMs", 4000}});
  Harness h(chart(timeline));
  const json snapshot = snapshotOf(h);
  h.clock.advance(5s);
  const json typed = h.call(perform({{"action", "type"}, {"elementId", idNamed(snapshot, "")}, {"text", "500 mg"}}));
  EXPECT_EQ(typed.value("ok", false), true) << typed.dump();
  EXPECT_EQ(h.sim().attribute("dose", "AXValue")->text(), "500 mg");
  // The assistant's own typing changes no identity, and the banner's new
  // element now stands for the name: the next check reads it alone.
  h.sim().clearCalls();
  const json signed_ = h.call(perform({{"action", "click"}, {"elementId", idNamed(snapshot, "Sign order")}}));
  EXPECT_EQ(signed_.value("ok", false), true) << signed_.dump();
  EXPECT_EQ(h.sim().attribute("record", "AXValue")->text(), "signed");
  // The banner's group is read only by a walk of the window.
  for (const std::string& call : h.sim().calls())
    EXPECT_EQ(call.find(" banner"), std::string::npos) << "the window was walked again: " << call;
}

// An unsaved-edit mark in the title (the assistant's own typing may add
// one) leaves the chart the same; another name does not.
TEST(ChartGuard, TitlesCompareWithoutTheirEditMarks) {
  const std::pair<const char*, const char*> same[] = {{"* Orders — Okafor", "Orders — Okafor"},
                                                      {"Orders — Okafor *", "orders  —  okafor"},
                                                      {"\xE2\x97\x8F Orders — Okafor", "Orders — Okafor"}};
  for (const auto& [a, b] : same) EXPECT_EQ(chartTitle(a), chartTitle(b)) << a;
  EXPECT_NE(chartTitle("* Orders — Okafor"), chartTitle("Orders — Baker"));
  EXPECT_NE(chartTitle("Orders — Okafor 2"), chartTitle("Orders — Okafor"));
}

TEST(ChartGuard, ExpectedTextsMustBeShown) {
  struct Case {
    const char* what;
    json expect;
    json reply;
  };
  const std::vector<Case> cases = {
      {"name and record number", {"okafor,  adaeze", "0048213"}, {{"ok", true}, {"method", "ax"}}},
      {"a label beside the form", {"Dose"}, {{"ok", true}, {"method", "ax"}}},
      {"another patient", {"Baker, Thomas"}, {{"ok", false}, {"error", "The EHR doesn't show \"Baker, Thomas\" right now, so Vanu didn't act."}}},
      // Whole words: a longer record number is another one.
      {"part of a number", {"004821"}, {{"ok", false}, {"error", "The EHR doesn't show \"004821\" right now, so Vanu didn't act."}}},
      {"not a list", "Okafor", {{"ok", false}, {"error", "expect must be a list of texts the EHR shows"}}},
      {"an empty text", {"Okafor", " "}, {{"ok", false}, {"error", "expect must be a list of texts the EHR shows"}}},
  };
  for (const Case& c : cases)
    for (const bool snapshotFirst : {true, false}) {
      Harness h(chart());
      if (snapshotFirst) snapshotOf(h);
      const json reply = h.call(perform({{"action", "click"}, {"elementPath", "4"}, {"expect", c.expect}}));
      EXPECT_EQ(reply, c.reply) << c.what << (snapshotFirst ? "" : ", no snapshot");
      EXPECT_EQ(h.sim().attribute("urgent", "AXValue")->integer(), c.reply["ok"] == true ? 1 : 0) << c.what;
    }
}

}  // namespace
}  // namespace vanu
