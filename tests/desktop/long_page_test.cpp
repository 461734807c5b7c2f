// A long medication chart in both browsers (tests/fixtures/long.html),
// scrolled to its middle and to its bottom: what is on screen there is
// listed, "Sign & Send" included, the reply says that the rest was left
// out, a control listed is pressed by its id, and a find reaches a row
// far above, each by the page's own report. Read again and again, as the
// assistant does before every step, the page shows every change the
// person makes in between: a value typed, a row added, a dialog opened.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/browser.h"
#include "desktop/session.h"
#include "platform/x11/input.h"
#include "support/process.h"

namespace vanu {
namespace {

using nlohmann::json;
using test::elementNamed;
namespace fs = std::filesystem;

struct Scroll {
  const char* anchor;
  const char* onScreen;  // a button the window shows there
  const char* route;     // and a drop-down
};

// The controls of a snapshot by role and name, with their values.
std::vector<std::string> listing(const json& snapshot) {
  std::vector<std::string> out;
  for (const json& e : snapshot.value("elements", json::array()))
    out.push_back(e.value("role", "") + " " + e.value("name", "") + " " + e.value("value", ""));
  return out;
}

class LongPages : public ::testing::TestWithParam<std::tuple<test::Browser, Scroll>> {};

TEST_P(LongPages, WhatIsOnScreenIsListed) {
  const auto [browserKind, scroll] = GetParam();
  test::PageServer server;
  ASSERT_TRUE(server.started());
  const fs::path profile =
      fs::temp_directory_path() / ("vanu-long-" + std::to_string(getpid()) + "-" + scroll.anchor);
  test::Child browser = test::startBrowser(browserKind, server.url(std::string("long.html#") + scroll.anchor), profile);
  test::Session session;
  const json window = test::windowTitled(session, "Medication chart", std::chrono::seconds(60));
  ASSERT_TRUE(window.is_object());
  const json snapshot = test::snapshotWith(session, window, "button", scroll.onScreen);
  const json shown = elementNamed(snapshot, "button", scroll.onScreen);
  ASSERT_TRUE(shown.is_object()) << scroll.onScreen << " is not listed: " << snapshot.dump().substr(0, 2000);
  EXPECT_FALSE(shown.contains("offscreen")) << shown.dump();
  // A drop-down on screen offers its choices, though its closed list is
  // not showing.
  EXPECT_EQ(elementNamed(snapshot, "select", scroll.route).value("options", json()), json::array({"oral", "IV"}))
      << snapshot.dump().substr(0, 2000);
  EXPECT_EQ(snapshot.value("truncated", false), true);
  EXPECT_GT(snapshot.value("unlisted", 0), 0);
  EXPECT_LE(snapshot["elements"].size(), 250u);
  // Read again, the unchanged page lists the same, what is on screen too.
  const json again = session.call({{"cmd", "snapshot"}, {"pid", window["pid"]}, {"windowId", window["windowId"]}});
  EXPECT_EQ(listing(again), listing(snapshot));
  const json reply = session.performInFront(window, {{"action", "click"}, {"elementId", shown["id"]}});
  EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
  const std::string name = scroll.onScreen;
  EXPECT_TRUE(server.says(name == "Sign & Send" ? "signed=yes" : "refill=" + name.substr(7) + " "));
  // A find reaches a row far beyond the listed ones, and its id acts.
  const json found = session.call({{"cmd", "snapshot"}, {"pid", window["pid"]}, {"windowId", window["windowId"]},
                                   {"find", "Refill 3"}});
  ASSERT_EQ(found["elements"].size(), 1u) << found.dump().substr(0, 2000);
  const json pressed = session.performInFront(window, {{"action", "click"}, {"elementId", found["elements"][0]["id"]}});
  EXPECT_EQ(pressed.value("ok", false), true) << pressed.dump();
  EXPECT_TRUE(server.says("refill=3 "));
  browser = {};
  std::error_code ec;
  fs::remove_all(profile, ec);
}

class PersonsChanges : public ::testing::TestWithParam<test::Browser> {};

TEST_P(PersonsChanges, ARepeatedSnapshotSeesThem) {
  test::PageServer server;
  ASSERT_TRUE(server.started());
  const fs::path profile = fs::temp_directory_path() / ("vanu-changes-" + std::to_string(getpid()));
  test::Child browser = test::startBrowser(GetParam(), server.url("long.html"), profile);
  test::Session session;
  const json window = test::windowTitled(session, "Medication chart", std::chrono::seconds(60));
  ASSERT_TRUE(window.is_object());
  const json first = test::snapshotWith(session, window, "button", "Refill 2");
  ASSERT_TRUE(elementNamed(first, "button", "Refill 2").is_object()) << first.dump().substr(0, 2000);
  auto snapshot = [&] {
    return session.call({{"cmd", "snapshot"}, {"pid", window["pid"]}, {"windowId", window["windowId"]}});
  };
  // Unchanged, the page reads the same.
  const json again = snapshot();
  EXPECT_EQ(listing(again), listing(first));

  const auto person = platform::x11::Input::open();
  ASSERT_TRUE(person);
  session.call({{"cmd", "focusApp"}, {"pid", window["pid"]}});
  auto personClicks = [&](const json& element) {
    ASSERT_TRUE(element.is_object());
    const json& f = element["frame"];
    person->move({f["x"].get<double>() + f["w"].get<double>() / 2, f["y"].get<double>() + f["h"].get<double>() / 2});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    person->button(1, true, 0);
    person->button(1, false, 0);
  };
  // Read until `seen` holds, as the assistant would: a snapshot that kept
  // what it read before without hearing of the change would never see it.
  auto readUntil = [&](const std::function<bool(const json&)>& seen) {
    json read;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(200))) {
      read = snapshot();
      if (seen(read)) break;
    }
    return read;
  };

  personClicks(elementNamed(again, "textfield", "Dose 2"));
  for (int i = 0; i < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    person->key(23, true, 0, 0);  // 5
    person->key(23, false, 0, 0);
  }
  const json typed = readUntil([](const json& s) { return elementNamed(s, "textfield", "Dose 2").value("value", "") == "55"; });
  EXPECT_EQ(elementNamed(typed, "textfield", "Dose 2").value("value", ""), "55") << typed.dump().substr(0, 2000);

  personClicks(elementNamed(typed, "button", "Add medication"));
  const json added = readUntil([](const json& s) { return elementNamed(s, "button", "Refill added").is_object(); });
  EXPECT_TRUE(elementNamed(added, "button", "Refill added").is_object()) << added.dump().substr(0, 2000);
  EXPECT_TRUE(elementNamed(added, "textfield", "Dose added").is_object());

  personClicks(elementNamed(added, "button", "Review"));
  const json opened = readUntil([](const json& s) { return elementNamed(s, "button", "Confirm review").is_object(); });
  EXPECT_TRUE(elementNamed(opened, "button", "Confirm review").is_object()) << opened.dump().substr(0, 2000);
  // The dialog is modal: the chart behind it is not listed.
  EXPECT_FALSE(elementNamed(opened, "button", "Add medication").is_object());
  browser = {};
  std::error_code ec;
  fs::remove_all(profile, ec);
}

INSTANTIATE_TEST_SUITE_P(Browsers, PersonsChanges,
                         ::testing::Values(test::Browser::chromium, test::Browser::firefox),
                         [](const ::testing::TestParamInfo<test::Browser>& p) { return std::string(test::nameOf(p.param)); });

INSTANTIATE_TEST_SUITE_P(
    Browsers, LongPages,
    ::testing::Combine(::testing::Values(test::Browser::chromium, test::Browser::firefox),
                       ::testing::Values(Scroll{"row150", "Refill 152", "Route 152"}, Scroll{"end", "Sign & Send", "Route 299"})),
    [](const ::testing::TestParamInfo<LongPages::ParamType>& p) {
      return std::string(test::nameOf(std::get<0>(p.param))) + (std::get<1>(p.param).anchor == std::string("end")
                                                                     ? "AtTheBottom"
                                                                     : "InTheMiddle");
    });

}  // namespace
}  // namespace vanu
