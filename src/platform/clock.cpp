#include "platform/clock.h"

#include <algorithm>
#include <thread>

namespace vanu::platform {

namespace {

class SystemClock final : public Clock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  void sleepFor(Duration d) override {
    if (d > Duration::zero()) std::this_thread::sleep_for(d);
  }
  bool wait(Semaphore& signal, Duration timeout) override { return signal.try_acquire_for(timeout); }
};

}  // namespace

Clock& systemClock() {
  static SystemClock clock;
  return clock;
}

void ManualClock::sleepFor(Duration d) {
  if (d <= Duration::zero()) return;
  offset_.fetch_add(d.count());
  slept_.fetch_add(d.count());
  // Give threads that wait for this one's effects a chance to run.
  std::this_thread::yield();
}

bool ManualClock::wait(Semaphore& signal, Duration timeout) {
  const auto real = std::min<Duration>(timeout, realWaitCap_);
  if (signal.try_acquire_for(real)) return true;
  offset_.fetch_add(timeout.count());
  return false;
}

}  // namespace vanu::platform
