// The bounds of the request a thread is answering: a deadline on the
// steady clock and a flag that a face may raise to cancel it. The service
// installs one around each request; whatever waits on another process
// (an accessibility call, a tree walk, a pause) asks it how long it may
// still wait, so that no application, however slow, holds a request past
// its deadline. A thread outside any request has no budget and no bound.
// Each budget belongs to the thread that installed it; only the cancel
// flag is shared, and it may be raised from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace vanu::platform {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

class Budget {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  Budget(TimePoint deadline, CancelFlag cancelled) : deadline_(deadline), cancelled_(std::move(cancelled)) {}

  TimePoint deadline() const { return deadline_; }
  bool cancelled() const { return cancelled_ && cancelled_->load(); }
  const CancelFlag& cancelFlag() const { return cancelled_; }
  bool timedOut() const { return std::chrono::steady_clock::now() >= deadline_; }
  // True once the request should stop: cancelled or past its deadline.
  bool spent() const { return cancelled() || timedOut(); }
  // A request number, new for each budget, so that state kept for "the
  // rest of this request" can tell when the next one began.
  std::uint64_t serial() const { return serial_; }
  // Marks that some call of the request went unanswered (it timed out, or
  // its application's connection closed), so that a reply built from what
  // was read can say that it is incomplete. Only the owning thread marks.
  void noteUnanswered() const { unanswered_ = true; }
  bool unanswered() const { return unanswered_; }

 private:
  TimePoint deadline_;
  CancelFlag cancelled_;
  std::uint64_t serial_ = nextSerial();
  mutable bool unanswered_ = false;
  static std::uint64_t nextSerial();
};

// The budget of the request the calling thread is answering; null outside
// one.
const Budget* currentBudget();

// True when the calling thread's request should stop now.
inline bool requestSpent() {
  const Budget* b = currentBudget();
  return b && b->spent();
}

// True when some call of the calling thread's request went unanswered.
inline bool requestUnanswered() {
  const Budget* b = currentBudget();
  return b && b->unanswered();
}

// `limit` from now, shortened to what the calling thread's request has
// left (zero once it is spent).
std::chrono::steady_clock::time_point boundedDeadline(std::chrono::milliseconds limit);

// Makes `budget` the calling thread's for the scope's lifetime; scopes nest
// and the inner one's end restores the outer one.
class BudgetScope {
 public:
  explicit BudgetScope(const Budget& budget);
  ~BudgetScope();
  BudgetScope(const BudgetScope&) = delete;
  BudgetScope& operator=(const BudgetScope&) = delete;

 private:
  const Budget* outer_;
};

}  // namespace vanu::platform
