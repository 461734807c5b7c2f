// The watch and recording across their threads: the tap's callback on the
// main run loop, descriptions on the recording queue, and a borrow on the
// work queue reading the time of the person's last press.
#include <gtest/gtest.h>

#include "input/focus.h"
#include "support/harness.h"
#include "watch/switches.h"

namespace vanu {
namespace {

using test::Harness;

TEST(WatchThreads, ScriptedPressesReachTheWatchAndTheRecording) {
  Harness h(json::parse(R"({
    "frontmost": 812,
    "apps": [{"pid": 812, "focused": "field"}, {"pid": 501}],
    "personInput": [
      {"afterMs": 10, "key": 4},
      {"afterMs": 20, "tapDisabled": true},
      {"afterMs": 30, "key": 5},
      {"afterMs": 40, "click": [50, 50]},
      {"afterMs": 50, "key": 53}],
    "windows": [{"number": 305, "pid": 812, "bounds": [0, 0, 800, 600], "ax": {"role": "AXWindow", "frame": [0, 0, 800, 600],
      "children": [{"id": "field", "role": "AXTextField", "title": "Dose", "frame": [0, 0, 100, 100]}]}}]})"),
            -1, 4242);
  platform::RunLoop mainQueue;
  h.ctx->mainQueue = &mainQueue;
  std::thread mainThread([&] { mainQueue.run(); });
  platform::SerialQueue work("test.work");
  {
    mainQueue.async([&] {
      recordSwitch(*h.ctx, true, 812, "r");
      watchSwitch(*h.ctx, true, "w");
    });
    // Meanwhile the work queue borrows the focus, reading the time of the
    // person's last press.
    work.async([&] {
      for (int i = 0; i < 20; ++i) takeInput(*h.ctx, 812, 305);
    });
    work.waitIdle();
    // Two switch replies, four person events (the second key arrives only
    // because the callback switched the tap back on), two typed keys and a
    // click recorded.
    const auto lines = h.out.waitForLines(9);
    h.ctx->recQueue.waitIdle();
    int person = 0, escape = 0, rec = 0;
    for (const std::string& line : h.out.lines()) {
      const json message = json::parse(line);
      const std::string event = message.value("event", "");
      person += event == "person-input";
      escape += event == "escape";
      rec += event == "rec";
    }
    EXPECT_EQ(person, 3);
    EXPECT_EQ(escape, 1);
    EXPECT_EQ(rec, 3);
  }
  mainQueue.stop();
  mainThread.join();
}

}  // namespace
}  // namespace vanu
