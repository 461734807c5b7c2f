// Every action lands on the chart the assistant read, or nowhere: a chart
// whose patient changes in place (by the application itself, to a
// namesake; by the assistant's own press of "Next patient") keeps its form
// and controls, and nothing of the old snapshot reaches the new patient,
// by the application's own record of every change and whom it was for.
// The same chart, unchanged while its clock ticks, its status line saves
// and a toast shows, is acted on as before. In Chromium, Firefox and GTK 3.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/browser.h"
#include "desktop/session.h"
#include "support/process.h"

namespace vanu {
namespace {

using nlohmann::json;
using test::elementNamed;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const char* const OTHER_CHART = "The EHR now shows a different chart or patient than Vanu read, so Vanu didn't act.";

// A reply without its id.
json refused(const std::string& error) { return json{{"ok", false}, {"error", error}}; }
json answer(json reply) {
  reply.erase("id");
  return reply;
}

// The actions of a snapshot that write to the chart: by id, and at a point.
std::vector<std::pair<std::string, json>> writes(const json& window, const json& snapshot) {
  const json dose = elementNamed(snapshot, "textfield", "Dose");
  const json frequency = elementNamed(snapshot, "select", "Frequency");
  const json urgent = elementNamed(snapshot, "checkbox", "Urgent");
  const json sign = elementNamed(snapshot, "button", "Sign order");
  return {{"type Dose", {{"action", "type"}, {"elementId", dose["id"]}, {"text", "500 mg"}}},
          {"choose twice daily", {{"action", "select"}, {"elementId", frequency["id"]}, {"text", "twice daily"}}},
          {"press Sign order", {{"action", "click"}, {"elementId", sign["id"]}}},
          {"click at Urgent", test::clickAtCentreOf(window, urgent)},
          {"press Return", {{"action", "key"}, {"text", "return"}}}};
}

class SameChartPage : public ::testing::TestWithParam<test::Browser> {};

TEST_P(SameChartPage, ActionsLandOnTheChartReadOrNowhere) {
  const fs::path served = fs::temp_directory_path() / ("vanu-chart-" + std::to_string(getpid()));
  std::error_code ec;
  fs::remove_all(served, ec);
  fs::create_directories(served);
  fs::create_symlink(fs::path(test::sourceDir()) / "tests/fixtures/chart.html", served / "chart.html");
  test::PageServer server(served.string());
  ASSERT_TRUE(server.started()) << "http.server did not start";
  const fs::path profile = served / "profile";
  test::Child browser = test::startBrowser(GetParam(), server.url("chart.html"), profile);
  test::Session session;
  const json window = test::windowTitled(session, "Orders", std::chrono::seconds(60));
  ASSERT_TRUE(window.is_object()) << test::nameOf(GetParam()) << " shows the chart";
  const json snapshot = test::snapshotWith(session, window, "button", "Sign order");
  for (const auto& [role, name] : {std::pair{"textfield", "Dose"}, std::pair{"select", "Frequency"},
                                   std::pair{"checkbox", "Urgent"}, std::pair{"button", "Next patient"}})
    ASSERT_TRUE(elementNamed(snapshot, role, name).is_object()) << name << ": " << snapshot.dump();
  // The orders list beside the form shares its rows: no field takes its
  // words; the box whose label stands apart takes that label.
  for (const json& e : snapshot["elements"])
    for (const char* other : {"Atorvastatin", "Metformin", "hypertension", "Lisinopril"})
      if (e.value("role", "") != "row") {
        EXPECT_EQ(e.value("context", "").find(other), std::string::npos) << e.dump();
      }
  const json prescriber = elementNamed(snapshot, "textfield", "");
  EXPECT_NE(prescriber.value("context", "").find("Prescriber"), std::string::npos) << snapshot.dump();
  auto act = [&](json request) { return answer(session.performInFront(window, std::move(request))); };
  auto id = [](const json& s, const char* role, const char* name) { return elementNamed(s, role, name)["id"]; };
  auto shows = [&](const std::string& text) {
    const json seen = session.call({{"cmd", "waitFor"}, {"pid", window["pid"]}, {"windowId", window["windowId"]},
                                    {"until", {{"name", text}}}, {"timeoutMs", 5000}});
    return seen.value("ok", false) && !seen.contains("element");
  };
  auto switchTo = [&](const char* name, const char* dob, const char* mrn) {
    std::ofstream(served / "switch.json.new") << json{{"name", name}, {"dob", dob}, {"mrn", mrn}}.dump();
    fs::rename(served / "switch.json.new", served / "switch.json");
    // A browser's accessibility tree follows its page a moment later: the
    // switch counts once the tree shows it, as nothing can act on what the
    // tree does not show yet.
    return server.says(std::string("switched=") + mrn) && shows(mrn);
  };

  // Unchanged: the clock ticks, the status line saves, a toast shows.
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  json reply = act({{"action", "type"}, {"elementId", id(snapshot, "textfield", "Dose")}, {"text", "250 mg"},
                    {"expect", {"Okafor, Adaeze", "0048213"}}});
  EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
  EXPECT_TRUE(server.says("dose=250%20mg&patient=0048213")) << reply.dump();
  reply = act({{"action", "click"}, {"elementId", id(snapshot, "button", "Keep as draft")}});
  EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
  EXPECT_TRUE(server.says("draft=yes&patient=0048213"));
  reply = act({{"action", "select"}, {"elementId", id(snapshot, "select", "Frequency")}, {"text", "twice daily"}});
  EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
  EXPECT_TRUE(server.says("freq=twice%20daily&patient=0048213")) << reply.dump();
  reply = act(test::clickAtCentreOf(window, elementNamed(snapshot, "checkbox", "Urgent")));
  EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
  EXPECT_TRUE(server.says("urgent=true&patient=0048213")) << reply.dump();
  // A search box that suggests is chosen from as a suggestion box.
  reply = act({{"action", "select"}, {"elementId", id(snapshot, "searchbox", "Medication")},
               {"text", "Atorvastatin 20 mg tablet"}});
  EXPECT_EQ(reply.value("ok", false), true) << reply.dump() << " reports " << server.reports("medication=");
  EXPECT_TRUE(server.says("medication=Atorvastatin%2020%20mg%20tablet&patient=0048213")) << reply.dump();
  // Typing aimed at a button presses nothing.
  EXPECT_EQ(act({{"action", "type"}, {"elementId", id(snapshot, "button", "Next patient")}, {"text", "300 mg"}}),
            refused("That isn't a field Vanu can type into, so Vanu didn't touch it."));
  EXPECT_EQ(server.reports("switched=0099120"), 0) << "the button was pressed";
  EXPECT_EQ(act({{"action", "type"}, {"elementId", id(snapshot, "textfield", "Dose")}, {"text", "300 mg"},
                 {"expect", {"MRN 0099120"}}}),
            refused("The EHR doesn't show \"MRN 0099120\" right now, so Vanu didn't act."));

  // The page moves on to a namesake by itself: same name, same form.
  ASSERT_TRUE(switchTo("Okafor, Adaeze", "DOB 1975-06-02", "0061177"));
  for (const auto& [what, request] : writes(window, snapshot))
    EXPECT_EQ(act(request), refused(OTHER_CHART)) << what;
  for (const char* what : {"dose=", "freq=", "urgent=", "signed="})
    EXPECT_EQ(server.reportsFor(what, "0061177"), 0) << what << " reached the namesake's chart";

  // Read again, the namesake's chart is the one acted on; the assistant's
  // own press of "Next patient" binds that read no more.
  const json namesake = test::snapshotWith(session, window, "button", "Sign order");
  reply = act({{"action", "click"}, {"elementId", id(namesake, "button", "Next patient")}});
  EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
  ASSERT_TRUE(server.says("switched=0099120") && shows("0099120"));
  for (const auto& [what, request] : writes(window, namesake))
    EXPECT_EQ(act(request), refused(OTHER_CHART)) << what;
  for (const char* what : {"dose=", "freq=", "urgent=", "signed="})
    EXPECT_EQ(server.reportsFor(what, "0099120"), 0) << what << " reached Baker's chart";

  browser = {};
  fs::remove_all(served, ec);
}

INSTANTIATE_TEST_SUITE_P(Charts, SameChartPage, ::testing::Values(test::Browser::chromium, test::Browser::firefox),
                         [](const ::testing::TestParamInfo<test::Browser>& p) { return std::string(test::nameOf(p.param)); });

// The GTK 3 form: the patient's header is a plain label above the form,
// the record arrows and counter in a toolbar.
class SameChartForm : public ::testing::Test {
 protected:
  void SetUp() override {
    form_ = test::spawnProgram("/usr/bin/python3", {"python3", "tests/fixtures/order_form.py"});
    ASSERT_TRUE(says("ready", std::chrono::seconds(20))) << "the order form did not start";
    for (const auto until = Clock::now() + std::chrono::seconds(15); !window.is_object() && Clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(200)))
      for (const json& w : session.call({{"cmd", "listWindows"}}).value("windows", json::array()))
        if (w.value("pid", 0) == form_.pid && w.value("onScreen", false)) window = w;
    ASSERT_TRUE(window.is_object()) << "the form is listed, on screen";
  }
  // Waits for the form to print `line`, past what it printed before.
  bool says(const std::string& line, std::chrono::seconds within = std::chrono::seconds(5)) {
    for (const auto until = Clock::now() + within; Clock::now() < until;) {
      for (; seen_ < lines_.size(); ++seen_)
        if (lines_[seen_] == line) return ++seen_, true;
      test::readLines(form_.out, buffer_, lines_, lines_.size() + 1,
                      std::min(until, Clock::now() + std::chrono::milliseconds(200)));
    }
    return false;
  }
  // Whether the form printed a line ending in `suffix` since it started.
  bool saidAny(const std::string& suffix) {
    test::readLines(form_.out, buffer_, lines_, lines_.size() + 1000, Clock::now() + std::chrono::milliseconds(800));
    return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& l) {
      return l.size() >= suffix.size() && l.compare(l.size() - suffix.size(), suffix.size(), suffix) == 0 &&
             l.rfind("switched", 0) != 0;
    });
  }
  json snapshot() { return session.call({{"cmd", "snapshot"}, {"pid", window["pid"]}, {"windowId", window["windowId"]}}); }
  json act(json request) { return answer(session.performInFront(window, std::move(request))); }

  test::Child form_;
  std::string buffer_;
  std::vector<std::string> lines_;
  size_t seen_ = 0;
  test::Session session;
  json window;
};

TEST_F(SameChartForm, ActionsLandOnTheRecordReadOrNowhere) {
  const json read = snapshot();
  ASSERT_TRUE(elementNamed(read, "button", "Next record").is_object()) << read.dump();
  // Unchanged while the clock ticks, the status bar saves and the info bar
  // shows.
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  json reply = act({{"action", "type"}, {"elementId", elementNamed(read, "textfield", "Dose")["id"]}, {"text", "250 mg"},
                    {"expect", {"okafor, adaeze", "MRN 0048213"}}});
  EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
  EXPECT_TRUE(says("dose 250 mg for 0048213")) << reply.dump();
  reply = act({{"action", "click"}, {"elementId", elementNamed(read, "button", "Keep as draft")["id"]}});
  EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
  EXPECT_TRUE(says("draft for 0048213"));
  reply = act(test::clickAtCentreOf(window, elementNamed(read, "checkbox", "Urgent")));
  EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
  EXPECT_TRUE(says("urgent 1 for 0048213")) << reply.dump();
  reply = act({{"action", "select"}, {"elementId", elementNamed(read, "select", "Frequency")["id"]}, {"text", "twice daily"}});
  EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
  EXPECT_TRUE(says("frequency twice daily for 0048213")) << reply.dump();

  // The application moves on to a namesake by itself.
  ASSERT_EQ(kill(form_.pid, SIGUSR1), 0);
  ASSERT_TRUE(says("switched to 0061177"));
  for (const auto& [what, request] : writes(window, read)) EXPECT_EQ(act(request), refused(OTHER_CHART)) << what;
  EXPECT_FALSE(saidAny("for 0061177")) << "a change reached the namesake's record";

  // Read again, then the assistant's own press of the record arrow.
  const json namesake = snapshot();
  reply = act({{"action", "click"}, {"elementId", elementNamed(namesake, "button", "Next record")["id"]}});
  EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
  ASSERT_TRUE(says("switched to 0099120"));
  for (const auto& [what, request] : writes(window, namesake)) EXPECT_EQ(act(request), refused(OTHER_CHART)) << what;
  EXPECT_FALSE(saidAny("for 0099120")) << "a change reached Baker's record";
}

}  // namespace
}  // namespace vanu
