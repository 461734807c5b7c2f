#include "platform/budget.h"

#include <algorithm>

namespace vanu::platform {

namespace {

thread_local const Budget* current = nullptr;

}  // namespace

std::uint64_t Budget::nextSerial() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1);
}

const Budget* currentBudget() { return current; }

std::chrono::steady_clock::time_point boundedDeadline(std::chrono::milliseconds limit) {
  const auto now = std::chrono::steady_clock::now();
  const auto own = now + limit;
  const Budget* b = current;
  if (!b) return own;
  if (b->cancelled()) return now;
  return std::min(own, b->deadline());
}

BudgetScope::BudgetScope(const Budget& budget) : outer_(current) { current = &budget; }

BudgetScope::~BudgetScope() { current = outer_; }

}  // namespace vanu::platform
