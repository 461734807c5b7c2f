#include "act/stepper.h"

#include <chrono>
#include <optional>

#include <unicode/uchar.h>

#include "act/resolve.h"
#include "ax/readers.h"
#include "ax/text.h"
#include "core/context.h"
#include "core/fields.h"

namespace vanu {

using namespace platform;
using namespace std::chrono_literals;

namespace {

constexpr int MAX_STEPS = 600;

// Unicode white space that is not a line break: spaces and tabs.
bool isBlank(char32_t c) {
  return c != '\n' && c != '\r' && c != 0x0B && c != 0x0C && c != 0x85 && c != 0x2028 && c != 0x2029 &&
         u_isUWhiteSpace(static_cast<UChar32>(c));
}

// The stepper's value: its text when that is a whole number, else its
// number (a fraction cut towards zero).
std::optional<std::int64_t> now(Accessibility& ax, const Element& stepper) {
  if (auto text = str(ax, stepper, "AXValue"); text && !text->empty())
    if (auto number = parseWholeNumber(*text)) return number;
  auto value = attr(ax, stepper, "AXValue");
  if (!value || !value->isNumber()) return std::nullopt;
  return value->integer();
}

}  // namespace

bool stepTo(Context& ctx, const Element& stepper, std::string_view text) {
  const std::string_view trimmed = trimCodePoints(text, isBlank);
  if (trimmed.empty()) return false;
  const auto target = parseWholeNumber(trimmed);
  if (!target) return false;
  Accessibility& ax = ctx.ax();

  // An empty or zero stepper may show nothing until nudged once.
  if (auto start = now(ax, stepper); !start || *start == 0) {
    (void)ax.performAction(stepper, "AXIncrement");
    ctx.clock.sleepFor(30ms);
  }
  for (int step = 0; step < MAX_STEPS; ++step) {
    const auto value = now(ax, stepper);
    if (!value) return false;
    if (*value == *target) return true;
    if (ax.performAction(stepper, *value < *target ? "AXIncrement" : "AXDecrement") != AXError::success) return false;
    ctx.clock.sleepFor(4ms);
  }
  return now(ax, stepper) == *target;
}

}  // namespace vanu
