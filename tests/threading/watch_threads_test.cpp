// The watch and recording across their threads: the tap's callback on the
// main run loop, descriptions on the recording queue, and a borrow on the
// work queue reading the time of the person's last press.
#include <gtest/gtest.h>

#include <semaphore>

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
      h.ctx->channel.emit(recordSwitch(*h.ctx, true, 812));
      h.ctx->channel.emit(watchSwitch(*h.ctx, true));
    });
    // Meanwhile the work queue borrows the focus, reading the time of the
    // person's last press.
    work.async([&] {
      for (int i = 0; i < 20; ++i) takeInput(*h.ctx, 812, 305);
    });
    work.waitIdle();
    // Everything the script played: two replies, three person events, a
    // typed key and a click recorded.
    EXPECT_EQ(h.out.waitForLines(7).size(), 7u);
    // The system switches the tap off; the callback switches it on again,
    // so the next press still arrives.
    h.sim().switchTapsOff();
    std::binary_semaphore handled(0);
    mainQueue.async([&] { handled.release(); });
    handled.acquire();
    platform::Event key;
    key.type = platform::EventType::keyDown;
    key.keyCode = 6;
    h.sim().injectPersonInput(key);
    // Two switch replies, four person events, two typed keys and a click
    // recorded.
    h.out.waitForLines(9);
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
