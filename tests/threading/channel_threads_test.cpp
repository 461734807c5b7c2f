// The channel under concurrent writers and the reader's routing to its
// three queues.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <map>
#include <set>

#include "app/service.h"
#include "support/harness.h"
#include "support/orders.h"

namespace vanu {
namespace {

using test::Capture;
using test::Harness;

// The padding grows from 100 to 399 characters, so the lines differ in length and a torn or mixed
// write shows up as text that does not parse or as a wrong count.
TEST(ChannelThreads, LinesFromManyThreadsNeverInterleave) {
  Capture out, err;
  Channel channel(out.fd(), err.fd());
  constexpr int kThreads = 8, kEach = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        channel.emit(json{{"thread", t}, {"i", i}, {"padding", std::string(static_cast<size_t>(100 + i), 'x')}});
    });
  for (auto& t : threads) t.join();
  const auto lines = out.waitForLines(kThreads * kEach);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kEach));
  std::vector<int> next(kThreads, 0);
  for (const std::string& line : lines) {
    const json message = json::parse(line);
    const int t = message["thread"];
    // Threads may mix freely, but each has its own counter: if thread 3 sent i = 4 last, its next
    // line must carry 5.
    EXPECT_EQ(message["i"], next[t]++) << "lines of one thread keep their order";
  }
}

// A request cancelled before its turn never runs: it answers "cancelled"
// in its place, and the requests around it run as usual.
TEST(ChannelThreads, ARequestCancelledBeforeItStartsNeverRuns) {
  Harness h(test::oneWindow(json::array()));
  platform::RunLoop mainQueue;
  {
    Service service(*h.ctx, mainQueue);
    // Set before the request is routed, so the outcome does not depend on how fast the queue takes
    // it up.
    auto cancelled = std::make_shared<std::atomic<bool>>(true);
    service.route(json{{"cmd", "ping"}, {"id", 1}});
    service.route(json{{"cmd", "focusApp"}, {"pid", 10}, {"id", 2}}, cancelled);
    // Carries a flag that stays false: having one must not by itself cancel a request.
    service.route(json{{"cmd", "ping"}, {"id", 3}}, std::make_shared<std::atomic<bool>>(false));
    service.waitIdle();
    const auto lines = h.out.waitForLines(3);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(json::parse(lines[0])["ok"], true);
    EXPECT_EQ(json::parse(lines[1]), (json{{"ok", false}, {"error", "cancelled"}, {"id", 2}}));
    EXPECT_EQ(json::parse(lines[2])["ok"], true);
    // An empty call list proves something only if focusApp normally leaves calls there, which the
    // request with id 4 shows below.
    EXPECT_EQ(h.sim().calls(), std::vector<std::string>{}) << "the cancelled focusApp touched nothing";
    // The same request not cancelled does touch the desktop.
    service.route(json{{"cmd", "focusApp"}, {"pid", 10}, {"id", 4}});
    service.waitIdle();
    EXPECT_FALSE(h.sim().calls().empty());
  }
}

// A wait runs in the pool and reads on the work queue, between the other
// requests, until what it waits for comes; one cancelled stops there.
TEST(ChannelThreads, AWaitReadsBetweenOtherRequests) {
  Harness h(test::ordersScenario());
  platform::RunLoop mainQueue;
  {
    Service service(*h.ctx, mainQueue);
    // Pressed before any request is routed, to set off the change that the first wait looks for.
    test::press(h, "sign");
    const json window = {{"pid", test::ORDERS_PID}, {"windowId", test::ORDERS_WINDOW}};
    json wait = window;
    wait.update({{"cmd", "waitFor"}, {"until", {{"name", "Confirm signature"}}}, {"id", "wait"}});
    service.route(wait);
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    // Reuses the first wait's object: the window and command stay, while the condition and id are
    // replaced. The timeout of 30 s is far beyond the test's length, so the answer has to come
    // from the flag.
    wait.update({{"until", {{"name", "Never there"}}}, {"timeoutMs", 30000}, {"id", "cancelled"}});
    service.route(wait, cancelled);
    for (int i = 0; i < 20; ++i) {
      json snapshot = window;
      snapshot.update({{"cmd", "snapshot"}, {"changes", true}, {"id", i}});
      service.route(snapshot);
      // Cancels midway, with nine snapshots still to be routed, so the wait is stopped while other
      // requests keep coming.
      if (i == 10) cancelled->store(true);
    }
    // Twenty snapshots and two waits make 22 replies.
    const auto lines = h.out.waitForLines(22);
    service.waitIdle();
    ASSERT_EQ(lines.size(), 22u);
    std::map<std::string, json> waits;
    for (const std::string& line : lines) {
      const json reply = json::parse(line);
      // Snapshots have numeric ids and waits have text ones. The waits may answer anywhere among
      // the snapshots, so they are sorted out by id, not by position.
      if (reply["id"].is_string())
        waits[reply["id"]] = reply;
      else
        EXPECT_EQ(reply["ok"], true) << line.substr(0, 200);
    }
    // A reply that never came reads as null here, so it fails the comparison instead of throwing.
    EXPECT_EQ(waits["wait"]["element"]["name"], "Confirm signature") << waits["wait"].dump();
    EXPECT_EQ(waits["cancelled"], (json{{"ok", false}, {"error", "cancelled"}, {"id", "cancelled"}}));
  }
}

TEST(ChannelThreads, ReaderRoutesEachCommandToItsQueue) {
  Harness h(json::object());
  platform::RunLoop mainQueue;
  // The main queue needs a thread of its own here, because the test thread is busy writing and
  // waiting.
  std::thread mainThread([&] { mainQueue.run(); });
  {
    Service service(*h.ctx, mainQueue);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread reader([&] { service.readRequests(fds[0]); });
    std::string input;
    for (int i = 0; i < 100; ++i) {
      input += json{{"cmd", "ping"}, {"id", i}}.dump() + "\n";
      // Ten watch requests, at i = 0, 10 to 90, alternate between on and off, ending with off.
      // With the 100 pings that makes the 110 replies awaited below.
      if (i % 10 == 0) input += json{{"cmd", "watch"}, {"on", i % 20 == 0}, {"id", "w" + std::to_string(i)}}.dump() + "\n";
    }
    ASSERT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    // The end of file is what lets readRequests return; with the write end open the join would
    // hang.
    close(fds[1]);
    reader.join();
    service.waitIdle();
    const auto lines = h.out.waitForLines(110);
    ASSERT_EQ(lines.size(), 110u);
    int nextPing = 0;
    std::set<std::string> watches;
    for (const std::string& line : lines) {
      const json reply = json::parse(line);
      // Watch replies may fall between any two pings, so only the pings are checked for order. The
      // set drops repeated ids, so a watch answered twice in place of another leaves fewer than
      // ten.
      if (reply["id"].is_number()) {
        EXPECT_EQ(reply["id"], nextPing++) << "work replies leave in request order";
      } else {
        watches.insert(reply["id"].get<std::string>());
        EXPECT_TRUE(reply.contains("watching"));
      }
    }
    EXPECT_EQ(watches.size(), 10u);
    close(fds[0]);
  }
  // Stopped after the service is gone, so the loop still serves whatever the service needs from it
  // until then.
  mainQueue.stop();
  mainThread.join();
}

}  // namespace
}  // namespace vanu
