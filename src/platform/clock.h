// The one clock every wait of the helper goes through: plain sleeps, polls
// with a deadline and semaphore waits with a time limit. The system clock
// waits for real; a manual clock lets tests run timed behaviour without
// waiting, by moving its time forward instead of sleeping. Both may be used
// from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <climits>
#include <memory>
#include <semaphore>

namespace vanu::platform {

using Semaphore = std::counting_semaphore<INT_MAX>;

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  Clock() = default;
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;
  virtual ~Clock() = default;

  virtual TimePoint now() = 0;
  virtual void sleepFor(Duration d) = 0;
  // Returns true when `signal` was acquired before `timeout` passed, false
  // when the time ran out.
  virtual bool wait(Semaphore& signal, Duration timeout) = 0;

  void sleepMicroseconds(std::int64_t us) { sleepFor(std::chrono::microseconds(us)); }
};

// The process's real clock.
Clock& systemClock();

// A clock for tests: time moves only when someone sleeps, waits out a time
// limit or calls advance. A wait for a semaphore still waits for real (up to
// `realWaitCap`) so that work on other threads can signal it.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::chrono::milliseconds realWaitCap = std::chrono::milliseconds(2000))
      : realWaitCap_(realWaitCap) {}

  TimePoint now() override { return TimePoint(Duration(offset_.load())); }
  void sleepFor(Duration d) override;
  bool wait(Semaphore& signal, Duration timeout) override;
  void advance(Duration d) { offset_.fetch_add(d.count()); }
  // Total time slept through sleepFor, for tests that check a wait happened.
  Duration slept() const { return Duration(slept_.load()); }

 private:
  std::chrono::milliseconds realWaitCap_;
  std::atomic<Duration::rep> offset_{std::chrono::hours(24 * 365).count()};
  std::atomic<Duration::rep> slept_{0};
};

}  // namespace vanu::platform
