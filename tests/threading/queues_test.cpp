/*
 * Checks the serial queue, the pool, the run loop and the manual clock with real threads.
 * Semaphores with a limit of five seconds turn a task that never comes into a failed expectation
 * instead of a hang. Plain variables written by tasks are read after the queue is idle or the
 * thread is joined, which is what makes them readable without a lock.
 */
#include "platform/queues.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <semaphore>

#include "platform/clock.h"

namespace vanu::platform {
namespace {

using namespace std::chrono_literals;

TEST(SerialQueue, RunsOneTaskAtATimeInOrder) {
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  {
    SerialQueue queue("test.serial");
    for (int i = 0; i < 200; ++i)
      queue.async([&, i] {
        // fetch_add returns the count before the addition, so anything but 0 means another task is
        // inside.
        if (running.fetch_add(1) != 0) overlapped = true;
        order.push_back(i);
        running.fetch_sub(1);
      });
    queue.waitIdle();
    EXPECT_EQ(order.size(), 200u);
  }
  EXPECT_FALSE(overlapped);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
}

TEST(ConcurrentPool, RunsTasksSideBySide) {
  // Each task waits for the other: only a pool that runs both at once
  // finishes them.
  std::binary_semaphore a(0), b(0);
  std::atomic<int> finished{0};
  {
    // The inner scope makes the pool's destructor finish both tasks before `finished` is read.
    ConcurrentPool pool;
    pool.async([&] {
      a.release();
      if (b.try_acquire_for(5s)) ++finished;
    });
    pool.async([&] {
      b.release();
      if (a.try_acquire_for(5s)) ++finished;
    });
  }
  EXPECT_EQ(finished, 2);
}

TEST(RunLoop, ServesTasksAndReadableDescriptorsOnItsThread) {
  RunLoop loop;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::thread::id loopThread;
  std::atomic<int> reads{0};
  std::thread runner([&] {
    loopThread = std::this_thread::get_id();
    loop.run();
  });
  std::binary_semaphore seen(0);
  const int id = loop.watch(fds[0], [&] {
    char c;
    // Takes one byte per call, so the loop has to call again while bytes remain, even if all three
    // arrived together.
    if (read(fds[0], &c, 1) == 1 && ++reads == 3) seen.release();
  });
  for (int i = 0; i < 3; ++i) ASSERT_EQ(write(fds[1], "x", 1), 1);
  EXPECT_TRUE(seen.try_acquire_for(5s));
  loop.unwatch(id);

  std::binary_semaphore ran(0);
  std::thread::id taskThread;
  loop.async([&] {
    taskThread = std::this_thread::get_id();
    ran.release();
  });
  EXPECT_TRUE(ran.try_acquire_for(5s));
  loop.stop();
  // `loopThread` is written by the runner, so it is compared only after the join.
  runner.join();
  EXPECT_EQ(taskThread, loopThread);
  EXPECT_EQ(reads, 3);
  close(fds[0]);
  close(fds[1]);
}

TEST(ManualClock, SleepsMoveTimeWithoutWaiting) {
  ManualClock clock;
  const auto start = clock.now();
  const auto realStart = std::chrono::steady_clock::now();
  clock.sleepFor(6s);
  EXPECT_EQ(clock.now() - start, 6s);
  // Nobody releases this one, so the wait uses up its 8 s of manual time: 6 + 8 = 14.
  Semaphore never(0);
  EXPECT_FALSE(clock.wait(never, 8s));
  EXPECT_EQ(clock.now() - start, 14s);
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, 5s);

  Semaphore later(0);
  // The release may come before or during the wait, and either way the wait must report it.
  std::thread signaller([&] { later.release(); });
  EXPECT_TRUE(clock.wait(later, 60s));
  signaller.join();
}

}  // namespace
}  // namespace vanu::platform
