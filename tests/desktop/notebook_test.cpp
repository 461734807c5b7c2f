// A GTK 3 record laid out as Tryton's client lays one out: a toolbar with
// a committing "Save" inside a notebook, and a form of two notebook pages
// with one behind the other (tests/fixtures/notebook_form.py). Save lies
// under its point for the hit test as it does for the person, and the page
// behind gives no text or context to the page in front.
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/session.h"
#include "support/process.h"

namespace vanu {
namespace {

using nlohmann::json;
using test::elementNamed;
using Clock = std::chrono::steady_clock;

TEST(NotebookForm, WhatIsUnderAPointAndWhatIsBehindAPage) {
  test::Child form = test::spawnProgram("/usr/bin/python3", {"python3", "tests/fixtures/notebook_form.py"});
  std::string buffer;
  std::vector<std::string> lines;
  auto said = [&](const std::string& line, std::chrono::milliseconds within) {
    for (const auto until = Clock::now() + within;;) {
      if (std::find(lines.begin(), lines.end(), line) != lines.end()) return true;
      if (Clock::now() >= until) return false;
      test::readLines(form.out, buffer, lines, lines.size() + 1, until);
    }
  };
  ASSERT_TRUE(said("ready", std::chrono::seconds(20))) << "the notebook form did not start";
  test::Session session;
  json window;
  for (const auto until = Clock::now() + std::chrono::seconds(15); !window.is_object() && Clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(200)))
    for (const json& w : session.call({{"cmd", "listWindows"}}).value("windows", json::array()))
      if (w.value("pid", 0) == form.pid && w.value("onScreen", false)) window = w;
  ASSERT_TRUE(window.is_object());
  const json snapshot = session.call({{"cmd", "snapshot"}, {"pid", window["pid"]}, {"windowId", window["windowId"]}});
  const json save = elementNamed(snapshot, "button", "Save");
  ASSERT_TRUE(save.is_object()) << snapshot.dump();

  // The page behind: neither the text nor any context line.
  for (const char* behind : {"Type 2 diabetes review", "Dr. Omar Haddad"})
    EXPECT_EQ(snapshot.dump().find(behind), std::string::npos) << behind << " leaked: " << snapshot.dump();

  // Save by position is refused, as a committing button; by name it is pressed.
  json reply = session.performInFront(window, test::clickAtCentreOf(window, save));
  EXPECT_EQ(reply.value("error", ""),
            "That spot is a \"Save\" button, which Vanu only presses by name, not by position.")
      << reply.dump();
  EXPECT_FALSE(said("saved", std::chrono::milliseconds(800))) << "Save was clicked by position";
  reply = session.performInFront(window, {{"action", "click"}, {"elementId", save["id"]}});
  EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
  EXPECT_TRUE(said("saved", std::chrono::seconds(3)));
}

}  // namespace
}  // namespace vanu
