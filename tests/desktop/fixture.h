// The real desktop's fixture (run inside scripts/desktop): gtk3-widget-factory
// and the intake form fixture, started once for all the RealDesktop tests,
// and for each test a fresh helper session with both windows found on
// screen. The form prints each change of its state on a line of its own, so
// that tests confirm an action by what the application says, not by the
// helper's reply alone.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/session.h"
#include "platform/desktop.h"
#include "support/process.h"

namespace vanu::test {

class RealDesktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    factory_ = spawnProgram("gtk3-widget-factory", {"gtk3-widget-factory"});
    form_ = spawnProgram("/usr/bin/python3", {"python3", "tests/fixtures/intake_form.py"});
    std::vector<std::string> lines;
    readLines(form_.out, formBuffer_, lines, 1, std::chrono::steady_clock::now() + std::chrono::seconds(20));
    formReady_ = !lines.empty() && lines[0] == "ready";
  }
  static void TearDownTestSuite() {
    factory_ = {};
    form_ = {};
  }

  void SetUp() override {
    ASSERT_GT(factory_.pid, 0) << "gtk3-widget-factory did not start";
    ASSERT_TRUE(formReady_) << "the intake form fixture did not start (python3-gi, gir1.2-gtk-3.0)";
    session.emplace();
    factory = windowOf(factory_.pid);
    form = windowOf(form_.pid);
    ASSERT_TRUE(factory.is_object()) << "gtk3-widget-factory is listed, on screen";
    ASSERT_TRUE(form.is_object()) << "the intake form is listed, on screen";
  }

  json call(json request) { return session->call(std::move(request)); }
  json snapshotOf(const json& window) {
    return call({{"cmd", "snapshot"}, {"pid", window["pid"]}, {"windowId", window["windowId"]}});
  }
  // A "perform" request on the form.
  json perform(json request) {
    request["cmd"] = "perform";
    request["pid"] = form["pid"];
    request["windowId"] = form["windowId"];
    return call(std::move(request));
  }
  void bringFormForward() { call({{"cmd", "focusApp"}, {"pid", form["pid"]}}); }

  // The window record of `pid`, once the window manager lists it and it is
  // on screen (a window is listed a moment before it is mapped).
  json windowOf(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
      const json reply = call({{"cmd", "listWindows"}});
      for (const json& w : reply.value("windows", json::array()))
        if (w.value("pid", 0) == pid && w.value("onScreen", false)) return w;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return nullptr;
  }

  // Waits for the form to print `line`, past what it printed before.
  static bool formSays(const std::string& line, std::chrono::seconds within = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
      for (; formSeen_ < formLines_.size(); ++formSeen_)
        if (formLines_[formSeen_] == line) {
          ++formSeen_;
          return true;
        }
      readLines(form_.out, formBuffer_, formLines_, formLines_.size() + 1,
                std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(200)));
    }
    return false;
  }
  // Forgets what the form printed so far.
  static void formQuiet() {
    readLines(form_.out, formBuffer_, formLines_, formLines_.size() + 1000,
              std::chrono::steady_clock::now() + std::chrono::milliseconds(300));
    formSeen_ = formLines_.size();
  }

  std::optional<Session> session;
  json factory;  // the window records
  json form;

  inline static Child factory_;
  inline static Child form_;
  inline static bool formReady_ = false;
  inline static std::string formBuffer_;
  inline static std::vector<std::string> formLines_;
  inline static size_t formSeen_ = 0;
};

// The first password field of the application's first window, read
// breadth first, with its path; the snapshot never lists it.
inline std::optional<std::pair<platform::Element, std::string>> passwordField(platform::Accessibility& ax, pid_t pid) {
  const auto windows = ax.copyAttributeValue(ax.createApplication(pid), "AXWindows");
  const auto list = windows.value ? windows.value->elements() : std::nullopt;
  if (!list || list->empty()) return std::nullopt;
  std::vector<std::pair<platform::Element, std::string>> queue{{list->front(), ""}};
  for (size_t at = 0; at < queue.size(); ++at) {
    const auto [element, path] = queue[at];
    const auto subrole = ax.copyAttributeValue(element, "AXSubrole");
    if (subrole.value && subrole.value->text() == "AXSecureTextField") return queue[at];
    const auto kids = ax.copyAttributeValue(element, "AXChildren");
    const auto children = kids.value ? kids.value->elements() : std::nullopt;
    for (size_t i = 0; children && i < children->size(); ++i)
      queue.emplace_back((*children)[i], path.empty() ? std::to_string(i) : path + "." + std::to_string(i));
  }
  return std::nullopt;
}

}  // namespace vanu::test
