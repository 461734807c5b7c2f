// A web page in Firefox on the headless desktop: the page of the tab in
// front is read (never a tab behind it, which Firefox keeps in its tree),
// with its address, and acted on, each change confirmed by the page's own
// report; after a second tab comes to the front, nothing reaches the
// first page.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/browser.h"
#include "desktop/session.h"
#include "support/process.h"

namespace vanu {
namespace {

using nlohmann::json;
using test::elementNamed;
namespace fs = std::filesystem;

TEST(Firefox, FrontTabOnly) {
  test::PageServer server;
  ASSERT_TRUE(server.started()) << "http.server did not start";
  const std::string url = server.url("intake.html");

  const fs::path profile = fs::temp_directory_path() / ("vanu-firefox-" + std::to_string(getpid()));
  test::Child browser = test::startBrowser(test::Browser::firefox, url, profile);
  ASSERT_GT(browser.pid, 0);

  test::Session session;
  const json window = test::windowTitled(session, "Intake form", std::chrono::seconds(60));
  ASSERT_TRUE(window.is_object()) << "Firefox shows the page";
  const json snapshot = test::snapshotWith(session, window, "button", "Save");
  ASSERT_EQ(snapshot.value("ok", false), true) << snapshot.dump();
  EXPECT_EQ(snapshot["url"], url);
  // The page in front alone: its six controls, none of a tab behind it.
  EXPECT_EQ(snapshot["elements"].size(), 5U) << snapshot.dump();
  EXPECT_EQ(snapshot.dump().find("4711"), std::string::npos) << "never the PIN";
  // Firefox gives the page's text to its heading and paragraphs themselves.
  EXPECT_EQ(snapshot["text"].get<std::string>().rfind("Intake\n", 0), 0U) << snapshot["text"];

  auto perform = [&](json request) { return session.performInFront(window, std::move(request)); };
  struct Case {
    const char* role;
    const char* name;
    json request;
    const char* reported;
  };
  const std::vector<Case> cases = {
      {"textfield", "Chief complaint", {{"action", "type"}, {"text", "Knee pain left"}}, "complaint=Knee+pain+left "},
      {"select", "Visit type", {{"action", "select"}, {"text", "Telehealth follow-up"}}, "visit=Telehealth+follow-up "},
      {"stepper", "Pain score", {{"action", "type"}, {"text", "6"}}, "pain=6 "},
      {"checkbox", "Medications reviewed", {{"action", "click"}}, "reviewed=true "},
      {"button", "Save", {{"action", "click"}}, "clicked=Save "},
  };
  for (const Case& c : cases) {
    const json e = elementNamed(snapshot, c.role, c.name);
    ASSERT_TRUE(e.is_object()) << c.name;
    json request = c.request;
    request["elementId"] = e["id"];
    const json reply = perform(request);
    EXPECT_EQ(reply.value("ok", false), true) << c.name << ": " << reply.dump();
    EXPECT_TRUE(server.says(c.reported)) << c.name << ": " << reply.dump();
  }

  // A second tab in front.
  test::Child second = test::spawnProgram(
      "firefox-esr", {"firefox-esr", "--profile", profile.string(), "--new-tab", server.url("second.html")});
  ASSERT_TRUE(test::windowTitled(session, "Second tab", std::chrono::seconds(20)).is_object())
      << "the second tab came to the front";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto saves = server.reports("clicked=Save"), reviews = server.reports("reviewed=");
  for (const auto& [role, name] : {std::pair{"button", "Save"}, std::pair{"checkbox", "Medications reviewed"}}) {
    const json reply = perform({{"action", "click"}, {"elementId", elementNamed(snapshot, role, name)["id"]}});
    EXPECT_EQ(reply.value("ok", true), false) << name << ": " << reply.dump();
  }
  EXPECT_EQ(server.reports("clicked=Save"), saves) << "the hidden page was pressed";
  EXPECT_EQ(server.reports("reviewed="), reviews) << "the hidden page's check box changed";
  const json front = session.call({{"cmd", "snapshot"}, {"pid", window["pid"]}, {"windowId", window["windowId"]}});
  EXPECT_FALSE(elementNamed(front, "textfield", "Chief complaint").is_object()) << front.dump();

  browser = {};
  std::error_code ec;
  fs::remove_all(profile, ec);
}

// Firefox keeps the text beside a block's inline children in the block's
// own text: a patient banner, a paragraph with a link, a status line read
// whole, each once, with the link and button still listed.
TEST(Firefox, PageTextAsAScreenReaderReadsIt) {
  test::PageServer server;
  ASSERT_TRUE(server.started()) << "http.server did not start";
  const fs::path profile = fs::temp_directory_path() / ("vanu-firefox-text-" + std::to_string(getpid()));
  test::Child browser = test::startBrowser(test::Browser::firefox, server.url("banner.html"), profile);
  test::Session session;
  const json window = test::windowTitled(session, "Patient banner", std::chrono::seconds(60));
  ASSERT_TRUE(window.is_object()) << "Firefox shows the page";
  const json snapshot = test::snapshotWith(session, window, "button", "Open chart");
  ASSERT_EQ(snapshot.value("ok", false), true) << snapshot.dump();
  const std::string text = snapshot.value("text", "");
  EXPECT_EQ(text,
            "Okafor, Adaeze · DOB 1961-04-09 · MRN 0048213 · Allergies: sulfa\n"
            "Last visit 2026-11-02, see the notes for details.\n"
            "Draft")
      << snapshot.dump();
  EXPECT_TRUE(elementNamed(snapshot, "link", "the notes").is_object()) << snapshot.dump();
  browser = {};
  std::error_code ec;
  fs::remove_all(profile, ec);
}

}  // namespace
}  // namespace vanu
