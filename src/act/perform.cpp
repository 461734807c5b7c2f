#include "act/perform.h"

#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>

#include "act/choose.h"
#include "act/press.h"
#include "act/same_chart.h"
#include "act/resolve.h"
#include "act/type_text.h"
#include "core/fields.h"
#include "ax/readers.h"
#include "ax/static_texts.h"
#include "ax/text.h"
#include "core/context.h"
#include "input/focus.h"
#include "input/synthetic.h"
#include "platform/budget.h"
#include "snapshot/modal.h"
#include "windows/catalogue.h"
#include "windows/lookup.h"
#include "core/reply.h"

namespace vanu {

using namespace platform;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr int COMMIT_CHECK_ELEMENTS = 4;
constexpr int COVER_CHECK_ELEMENTS = 10;
constexpr double WINDOW_MARGIN = 2;
constexpr double SCROLL_FRACTION = 0.6;

const char* const GONE = "That element isn't on the screen any more.";
const char* const NO_CLICK = "Vanu couldn't click there.";
const char* const NO_KEY = "Vanu couldn't press that key.";

std::string lowerCased(const std::string& text) {
  std::string out;
  icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

json keyAction(Context& ctx, Pid pid, std::optional<WindowNumber> windowId, const std::optional<std::string>& text) {
  const auto code = KEY_CODES.find(lowerCased(text.value_or("")));
  if (code == KEY_CODES.end()) return failure("Unknown key");
  if (frontmostPid(ctx.desktop) == pid) {
    if (!key(ctx, code->second, 0)) return failure(NO_KEY);
    return json{{"ok", true}};
  }
  // Another application is in front: the key goes to the target alone,
  // which stays in the background, to wherever its focus is; never into a
  // password field.
  if (const auto focused = focusedElement(ctx.ax(), pid); focused && isSecure(ctx.ax(), *focused))
    return failure(NEVER_PASSWORDS);
  if (keyToApp(ctx, pid, code->second)) return json{{"ok", true}, {"method", "background-keys"}};
  // Where no key can be sent to one process (Wayland), the application
  // comes forward for the key, and the dispatcher gives the focus back.
  if (!takeInput(ctx, pid, windowId) || !key(ctx, code->second, 0)) return failure(NO_KEY);
  return json{{"ok", true}, {"method", "keys"}};
}

json clickAt(Context& ctx, const PerformRequest& request, Pid pid, WindowNumber windowId, const Rect& bounds) {
  const auto& x = request.x;
  const auto& y = request.y;
  if (!x || !y) return failure("x and y are required");
  const Point p{bounds.minX() + *x, bounds.minY() + *y};
  if (!contains(inset(bounds, WINDOW_MARGIN, WINDOW_MARGIN), p)) return failure("That point is outside the EHR window.");

  if (auto refused = committingButtonAt(ctx, pid, p)) return *refused;
  if (!takeInput(ctx, pid, windowId)) return failure(inputError(ctx, windowId));
  if (!realClick(ctx, p)) return failure(NO_CLICK);
  ctx.clock.sleepFor(250ms);
  return json{{"ok", true}, {"method", "mouse"}};
}

// The committing check of whatever is at a point, it and a few of its
// ancestors.
std::optional<json> committingButtonIn(Accessibility& ax, std::optional<Element> examined) {
  for (int i = 0; examined && i < COMMIT_CHECK_ELEMENTS; ++i) {
    const std::string role = str(ax, *examined, "AXRole").value_or("");
    std::vector<std::string> parts;
    if (auto title = str(ax, *examined, "AXTitle")) parts.push_back(*title);
    if (auto description = str(ax, *examined, "AXDescription")) parts.push_back(*description);
    std::string name;
    for (size_t k = 0; k < parts.size(); ++k) name += (k ? " " : "") + parts[k];
    // A button may carry its caption only as text inside it; judged by its
    // title alone, such a "Sign Note" button would be clicked by position.
    if (role == "AXButton" && clean(name).empty()) {
      std::vector<std::string> texts;
      staticTexts(ax, *examined, 0, texts);
      name.clear();
      for (size_t k = 0; k < texts.size(); ++k) name += (k ? " " : "") + texts[k];
    }
    if (role == "AXButton" && isCommittingName(name))
      return failure("That spot is a \"" + name + "\" button, which Vanu only presses by name, not by position.");
    examined = parentOf(ax, *examined);
  }
  return std::nullopt;
}

constexpr int ENABLED_CHECKS = 11;
constexpr auto ENABLED_CHECK_INTERVAL = 100ms;

// Whether the element is enabled, or becomes so within a second; one that
// does not say counts as enabled.
bool enabledSoon(Context& ctx, const Element& e) {
  for (int check = 0;; ++check) {
    const auto enabled = attr(ctx.ax(), e, "AXEnabled");
    const bool* on = enabled ? enabled->get<bool>() : nullptr;
    if (!on || *on) return true;
    if (check + 1 == ENABLED_CHECKS || requestSpent()) return false;
    ctx.clock.sleepFor(ENABLED_CHECK_INTERVAL);
  }
}

json scrollWindow(Context& ctx, Pid pid, WindowNumber windowId, const Rect& bounds) {
  const Point middle{bounds.midX(), bounds.midY()};
  if (!takeInput(ctx, pid, windowId)) return failure(inputError(ctx, windowId));
  WindowServer& server = ctx.windowServer();
  const EventSource* source = ctx.source ? &*ctx.source : nullptr;
  if (auto move = server.createMouseEvent(source, EventType::mouseMoved, middle)) {
    move->fields[kCGMouseEventClickState] = 1;
    server.post(TapLocation::hid, tag(*move));
  }
  const auto distance = static_cast<std::int32_t>(std::trunc(bounds.size.height * SCROLL_FRACTION));
  // A negative wheel delta moves towards the content further down.
  auto wheel = server.createScrollWheelEvent(source, ScrollUnit::pixel, -distance);
  if (!wheel) return failure("Vanu couldn't scroll that window.");
  wheel->location = middle;
  server.post(TapLocation::hid, tag(*wheel));
  ctx.clock.sleepFor(300ms);
  return json{{"ok", true}};
}

}  // namespace

std::optional<json> committingButtonAt(Context& ctx, Pid pid, Point p) {
  Accessibility& ax = ctx.ax();
  const std::optional<Element> topmost = ax.copyElementAtPosition(ax.createSystemWide(), p.x, p.y);
  if (auto refused = committingButtonIn(ax, topmost)) return refused;
  // Another window covering the point is set aside by bringing this one
  // forward before the click, so what the click lands on is checked too.
  if (!topmost || ax.getPid(*topmost) != pid)
    return committingButtonIn(ax, ax.copyElementAtPosition(ax.createApplication(pid), p.x, p.y));
  return std::nullopt;
}

bool isCommittingName(std::string_view name) {
  static const std::unique_ptr<icu::RegexPattern> pattern = [] {
    UErrorCode status = U_ZERO_ERROR;
    return std::unique_ptr<icu::RegexPattern>(icu::RegexPattern::compile(
        u"\\b(save|sign|send|submit|delete|remove|order|post|pay|approve|confirm|complete|finish)\\b",
        UREGEX_CASE_INSENSITIVE, status));
  }();
  if (!pattern) return false;
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString subject =
      icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(subject, status));
  if (U_FAILURE(status)) return false;
  const bool found = matcher->find(status);
  return U_SUCCESS(status) && found;
}

json clickReal(Context& ctx, bool onScreen, Pid pid, const Element& e, WindowNumber windowId, Point point) {
  if (!onScreen) return failure("That spot is outside the EHR window.");
  Accessibility& ax = ctx.ax();
  if (auto hit = ax.copyElementAtPosition(ax.createSystemWide(), point.x, point.y)) {
    const Pid owner = pidOf(ax, *hit);
    if (owner == pid) {
      bool met = false;
      std::optional<Element> current = hit;
      for (int i = 0; current && i < COVER_CHECK_ELEMENTS; ++i) {
        if (*current == e) {
          met = true;
          break;
        }
        current = parentOf(ax, *current);
      }
      if (!met) return failure("Something else is at that spot on screen, so Vanu didn't click.");
    } else if (owner != ctx.vanuPid) {
      // The Vanu app's own panel may lie over the spot; anything else may not.
      return failure("Something else is covering that spot, so Vanu didn't click.");
    }
  }
  if (!takeInput(ctx, pid, windowId)) return failure(inputError(ctx, windowId));
  if (!realClick(ctx, point)) return failure(NO_CLICK);
  ctx.clock.sleepFor(200ms);
  return json{{"ok", true}, {"method", "mouse"}};
}

PerformRequest PerformRequest::from(const json& request) {
  PerformRequest r{pidField(request),
                   windowField(request),
                   stringField(request, "action").value_or(""),
                   stringField(request, "text"),
                   stringField(request, "elementId"),
                   stringField(request, "elementPath"),
                   numberField(request, "x"),
                   numberField(request, "y"),
                   {},
                   false};
  // A guard given in a form that cannot be checked is refused, never
  // dropped: the action would go ahead unguarded.
  if (const auto expect = request.find("expect"); expect != request.end()) {
    r.expectMalformed = !expect->is_array();
    for (const json& text : expect->is_array() ? *expect : json::array()) {
      if (!text.is_string() || clean(text.get<std::string>()).empty()) r.expectMalformed = true;
      else r.expect.push_back(text.get<std::string>());
    }
  }
  return r;
}

namespace {

// Holds the input guard for one request.
class InputGuard {
 public:
  InputGuard(Context& ctx, std::function<std::optional<std::string>()> guard) : ctx_(ctx) {
    ctx_.inputGuard = std::move(guard);
    ctx_.inputRefused.reset();
  }
  ~InputGuard() {
    ctx_.inputGuard = nullptr;
    ctx_.inputRefused.reset();
  }
  InputGuard(const InputGuard&) = delete;
  InputGuard& operator=(const InputGuard&) = delete;

 private:
  Context& ctx_;
};

}  // namespace

json perform(Context& ctx, const PerformRequest& request) {
  Accessibility& ax = ctx.ax();
  if (!ax.isProcessTrusted()) return failure("no-accessibility");
  const auto& pid = request.pid;
  const auto& windowId = request.windowId;
  if (!pid || !windowId) return failure("pid and windowId are required");
  if (*pid == ctx.vanuPid || *pid == ctx.myPid) return failure("Vanu doesn't act on its own windows.");
  const std::string& action = request.action;
  const auto& text = request.text;
  const auto window = cgWindow(ctx, *windowId);
  if (!window || window->ownerPid != *pid)
    return failure("The EHR window isn't open any more.");
  const Rect bounds = window->frame();

  if (action == "wait") {
    // A pause is a safe place to stop: a cancelled request ends it early.
    for (auto paused = 0ms; paused < 700ms && !requestSpent(); paused += 50ms) ctx.clock.sleepFor(50ms);
    if (requestSpent()) return failure("cancelled");
    return json{{"ok", true}};
  }
  if (request.expectMalformed) return failure("expect must be a list of texts the EHR shows");
  // Nothing reaches a chart other than the one the assistant read.
  if (auto refused = chartRefusal(ctx, *pid, *windowId, request.expect)) return *refused;
  // The same check, again, wherever real input waits before it goes.
  const InputGuard guard(ctx, [&ctx, pid = *pid, windowId = *windowId, &request]() -> std::optional<std::string> {
    if (auto refused = chartRefusal(ctx, pid, windowId, request.expect)) return refused->value("error", "");
    return std::nullopt;
  });
  if (action == "key") return keyAction(ctx, *pid, windowId, text);
  if (action == "clickAt") return clickAt(ctx, request, *pid, *windowId, bounds);

  const auto e = element(ctx, *pid, *windowId, request.elementId, request.elementPath);
  if (action == "scroll" && !e) return scrollWindow(ctx, *pid, *windowId, bounds);
  if (!e) return failure(GONE);
  if (!str(ax, *e, "AXRole")) return failure(GONE);
  if (pidOf(ax, *e) != *pid) return failure("That element belongs to another app.");
  if (isSecure(ax, *e)) return failure(NEVER_PASSWORDS);
  // A modal dialog open in the page: what lies behind it is out of reach,
  // as it is for the person.
  const auto page = webAreaAbove(ax, *e);
  if (page)
    if (const auto modal = modalDialogIn(ax, *page, {}); modal && !isWithin(ax, *e, modal->dialog))
      return failure("A dialog is open in the EHR, so Vanu didn't act on what lies behind it.");
  if (action == "scroll") {
    (void)ax.performAction(*e, "AXScrollToVisible");
    ctx.clock.sleepFor(300ms);
    return json{{"ok", true}};
  }
  if (foundByPath(ctx, *pid, request.elementId, request.elementPath) &&
      !stillListedAt(ctx, *pid, *windowId, *request.elementPath))
    return failure(GONE);
  auto frame = frameOf(ax, *e);
  if (!frame) return failure("That element has no place on the screen.");
  if (!intersects(*frame, inset(bounds, -WINDOW_MARGIN, -WINDOW_MARGIN))) {
    (void)ax.performAction(*e, "AXScrollToVisible");
    ctx.clock.sleepFor(250ms);
    if (auto moved = frameOf(ax, *e)) frame = moved;
  }
  // A greyed-out control takes no press and no typing (GTK's action still
  // answers yes): an EHR enables Save a moment after the last key, so the
  // control is given that moment.
  if (!enabledSoon(ctx, *e)) return failure("That control is greyed out in the EHR, so Vanu didn't use it.");
  const Point centre{frame->midX(), frame->midY()};
  const bool onScreen = contains(bounds, centre);
  const std::string role2 = str(ax, *e, "AXRole").value_or("");
  const std::vector<std::string> acts = actions(ax, *e);

  const ElementStep step{*e, *pid, *windowId, text.value_or(""), centre, onScreen, role2, page};
  if (action == "click") return pressControl(ctx, step, std::find(acts.begin(), acts.end(), "AXPress") != acts.end());
  if (action == "type") return typeText(ctx, step);
  if (action == "select") return chooseFromList(ctx, step);
  return failure("Unknown action " + action);
}

}  // namespace vanu
