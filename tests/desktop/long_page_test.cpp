// A long medication chart in both browsers (tests/fixtures/long.html),
// scrolled to its middle and to its bottom: what is on screen there is
// listed, "Sign & Send" included, the reply says that the rest was left
// out, a control listed is pressed by its id, and a find reaches a row
// far above, each by the page's own report.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "desktop/browser.h"
#include "desktop/session.h"
#include "support/process.h"

namespace vanu {
namespace {

using nlohmann::json;
using test::elementNamed;
namespace fs = std::filesystem;

struct Scroll {
  const char* anchor;
  const char* onScreen;  // a button the window shows there
};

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
  EXPECT_EQ(snapshot.value("truncated", false), true);
  EXPECT_GT(snapshot.value("unlisted", 0), 0);
  EXPECT_LE(snapshot["elements"].size(), 250u);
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

INSTANTIATE_TEST_SUITE_P(
    Browsers, LongPages,
    ::testing::Combine(::testing::Values(test::Browser::chromium, test::Browser::firefox),
                       ::testing::Values(Scroll{"row150", "Refill 152"}, Scroll{"end", "Sign & Send"})),
    [](const ::testing::TestParamInfo<LongPages::ParamType>& p) {
      return std::string(test::nameOf(std::get<0>(p.param))) + (std::get<1>(p.param).anchor == std::string("end")
                                                                     ? "AtTheBottom"
                                                                     : "InTheMiddle");
    });

}  // namespace
}  // namespace vanu
