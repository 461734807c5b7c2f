// The helper against a Qt 5 application (tests/fixtures/qt_form.py):
// reading it must not harm it (Qt's bridge dies on some calls other
// bridges answer), and each action is confirmed by what the form says.
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/session.h"
#include "support/process.h"

namespace vanu {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Runs the Qt form as a child process and reaches its window through a helper session. SetUp waits
// for the form's ready line and then for its window, so a test starts with both in place. Requests
// go out through the session, while their effects are read from what the form prints.
class QtForm : public ::testing::Test {
 protected:
  void SetUp() override {
    form_ = test::spawnProgram("/usr/bin/python3", {"python3", "tests/fixtures/qt_form.py"});
    ASSERT_TRUE(says("ready", std::chrono::seconds(20))) << "the Qt form did not start (python3-pyqt5)";
    // The ready line alone does not prove the window is listed, so the list is asked for again
    // every 200 ms for up to 15 seconds.
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    while (!window.is_object() && Clock::now() < deadline) {
      for (const json& w : session.call({{"cmd", "listWindows"}}).value("windows", json::array()))
        if (w.value("pid", 0) == form_.pid && w.value("onScreen", false)) window = w;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(window.is_object()) << "the Qt form is listed, on screen";
  }

  // Waits for the form to print `line`, past what it printed before.
  bool says(const std::string& line, std::chrono::seconds within = std::chrono::seconds(5)) {
    const auto deadline = Clock::now() + within;
    while (Clock::now() < deadline) {
      // The cursor outlives the call, so a match and all lines before it are used up: after
      // "ready" at index 0, the next search starts at 1. Expected lines must therefore be asked
      // for in the order they are printed.
      for (; seen_ < lines_.size(); ++seen_)
        if (lines_[seen_] == line) {
          ++seen_;
          return true;
        }
      test::readLines(form_.out, buffer_, lines_, lines_.size() + 1,
                      std::min(deadline, Clock::now() + std::chrono::milliseconds(200)));
    }
    return false;
  }
  // With WNOHANG, waitpid gives 0 only while the child still runs; an exited child gives its pid
  // once, then -1, and both read as not alive.
  bool alive() { return waitpid(form_.pid, nullptr, WNOHANG) == 0; }
  json snapshot() { return session.call({{"cmd", "snapshot"}, {"pid", form_.pid}, {"windowId", window["windowId"]}}); }
  json perform(json request) {
    request["cmd"] = "perform";
    request["pid"] = form_.pid;
    request["windowId"] = window["windowId"];
    return session.call(std::move(request));
  }

  test::Session session;
  json window;

 private:
  test::Child form_;
  std::string buffer_;
  std::vector<std::string> lines_;
  size_t seen_ = 0;
};

TEST_F(QtForm, ReadWithoutHarmAndActedOn) {
  const json first = snapshot();
  // Checked before the reply, so that a crash is reported as one and not as a bad snapshot.
  ASSERT_TRUE(alive()) << "reading the window killed the application";
  ASSERT_EQ(first.value("ok", false), true) << first.dump().substr(0, 300);
  EXPECT_EQ(first["title"], "Qt refill — Vanu test fixture");
  for (const auto& [role, name] : std::vector<std::pair<std::string, std::string>>{
           {"textfield", "Patient"}, {"stepper", "Quantity"}, {"checkbox", "Urgent"}, {"button", "Save draft"}})
    EXPECT_TRUE(test::elementNamed(first, role, name).is_object()) << role << " " << name << ": " << first.dump();

  struct Case {
    const char* role;
    const char* name;
    json request;
    const char* heard;
  };
  const std::vector<Case> cases = {
      {"button", "Save draft", {{"action", "click"}}, "saved"},
      {"checkbox", "Urgent", {{"action", "click"}}, "urgent 1"},
      {"textfield", "Patient", {{"action", "type"}, {"text", "Rivera"}}, "patient Rivera"},
  };
  for (const Case& c : cases) {
    // Each case takes its element id from a new snapshot, since the case before it changed the
    // form.
    const json element = test::elementNamed(snapshot(), c.role, c.name);
    ASSERT_TRUE(element.is_object()) << c.name;
    json request = c.request;
    request["elementId"] = element["id"];
    const json reply = perform(request);
    EXPECT_EQ(reply.value("ok", false), true) << c.name << ": " << reply.dump();
    EXPECT_TRUE(says(c.heard)) << c.name << ": the form did not say " << c.heard;
  }
  EXPECT_TRUE(alive());
}

}  // namespace
}  // namespace vanu
