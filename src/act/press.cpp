#include "act/press.h"

#include <chrono>
#include <optional>

#include "ax/readers.h"
#include "core/reply.h"
#include "core/context.h"

namespace vanu {

using namespace platform;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// GTK carries out a button's press a quarter of a second after accepting
// it, so the state is read a few times before the press counts as lost.
constexpr int STATE_CHECKS = 6;
constexpr auto STATE_CHECK_INTERVAL = 100ms;

// What a press must change: a radio button turns on; a check box (switches
// and toggle buttons are check boxes too) shows another value than before.
struct Expectation {
  bool turnsOn = false;
  Value before;
};

std::optional<Expectation> expectationOf(Accessibility& ax, const ElementStep& step) {
  if (step.role != "AXRadioButton" && step.role != "AXCheckBox") return std::nullopt;
  auto value = attr(ax, step.element, "AXValue");
  if (!value) return std::nullopt;  // nothing to read back: trusted
  return Expectation{step.role == "AXRadioButton", std::move(*value)};
}

bool met(Accessibility& ax, const ElementStep& step, const Expectation& expected) {
  const auto now = attr(ax, step.element, "AXValue");
  if (!now) return false;
  if (expected.turnsOn) {
    if (const bool* on = now->get<bool>()) return *on;
    return now->integer() == 1;
  }
  return !(*now == expected.before);
}

bool took(Context& ctx, const ElementStep& step, const Expectation& expected) {
  for (int check = 0;; ++check) {
    if (met(ctx.ax(), step, expected)) return true;
    if (check + 1 == STATE_CHECKS) return false;
    ctx.clock.sleepFor(STATE_CHECK_INTERVAL);
  }
}

}  // namespace

json pressControl(Context& ctx, const ElementStep& step, bool offersPress) {
  const std::optional<Expectation> expected = expectationOf(ctx.ax(), step);
  if (offersPress && ctx.ax().performAction(step.element, "AXPress") == AXError::success) {
    ctx.clock.sleepFor(200ms);
    if (!expected || took(ctx, step, *expected)) return success("ax");
  }
  json clicked = clickReal(ctx, step.onScreen, step.pid, step.element, step.windowId, step.centre);
  if (!expected || clicked.value("ok", false) != true || took(ctx, step, *expected)) return clicked;
  return failure("Vanu pressed that, but it didn't change.");
}

}  // namespace vanu
