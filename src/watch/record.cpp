#include "watch/record.h"

#include <algorithm>

#include "ax/naming.h"
#include "ax/readers.h"
#include "ax/roles.h"
#include "ax/static_texts.h"
#include "ax/text.h"
#include "core/context.h"
#include "platform/keys.h"

namespace vanu {

using namespace platform;
using nlohmann::json;

namespace {

constexpr int MAX_CONTROL_SEARCH = 8;
constexpr int MAX_CONTEXT_PARENTS = 8;
constexpr int CONTEXT_LIMIT = 140;
constexpr int MIN_CONTEXT = 3;

const std::vector<std::string> CONTEXT_ROLES = {"AXRow", "AXGroup", "AXCell"};

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (size_t i = 0; i < texts.size(); ++i) out += (i ? " " : "") + texts[i];
  return out;
}

std::optional<std::string> wireRole(Accessibility& ax, const Element& element) {
  return simpleRole(str(ax, element, "AXRole").value_or(""), str(ax, element, "AXSubrole").value_or(""));
}

}  // namespace

std::optional<std::pair<Element, std::string>> recControl(Context& ctx, const Element& element) {
  Accessibility& ax = ctx.ax();
  std::optional<Element> current = element;
  for (int i = 0; current && i < MAX_CONTROL_SEARCH; ++i) {
    if (isSecure(ax, *current)) return std::nullopt;
    if (auto role = wireRole(ax, *current)) return std::make_pair(*current, *role);
    current = parentOf(ax, *current);
  }
  return std::nullopt;
}

std::string recName(Context& ctx, const Element& element) {
  Accessibility& ax = ctx.ax();
  if (std::string name = controlName(ax, element, [&](std::string_view attribute) { return str(ax, element, attribute); });
      !name.empty())
    return name;
  // A text field is never named after the text inside it.
  if (auto role = wireRole(ax, element); role && TEXT_ROLES.contains(*role)) return "";
  std::vector<std::string> texts;
  staticTexts(ax, element, 0, texts);
  return clean(joined(texts), NAME_LIMIT);
}

std::string recContext(Context& ctx, const Element& element, const std::string& name) {
  Accessibility& ax = ctx.ax();
  Element current = element;
  for (int i = 0; i < MAX_CONTEXT_PARENTS; ++i) {
    auto parent = parentOf(ax, current);
    if (!parent) return "";
    current = *parent;
    const std::string role = str(ax, current, "AXRole").value_or("");
    if (std::find(CONTEXT_ROLES.begin(), CONTEXT_ROLES.end(), role) == CONTEXT_ROLES.end()) continue;
    std::vector<std::string> texts;
    staticTexts(ax, current, 0, texts);
    const std::string text = clean(joined(texts), CONTEXT_LIMIT);
    if (characterCount(text) >= MIN_CONTEXT && text != name) return text;
  }
  return "";
}

json describe(Context& ctx, const Element& element, const std::string& role) {
  json event = {{"event", "rec"}, {"role", role}, {"name", recName(ctx, element)}};
  if (!TEXT_ROLES.contains(role))
    if (std::string context = recContext(ctx, element, event["name"]); !context.empty()) event["context"] = context;
  if (among(TOGGLE_ROLES, role))
    if (auto value = attr(ctx.ax(), element, "AXValue"); value && value->isNumber())
      event["checked"] = value->integer().value_or(0) != 0;
  return event;
}

void recordClick(Context& ctx, Point point) {
  Accessibility& ax = ctx.ax();
  auto hit = ax.copyElementAtPosition(ax.createSystemWide(), point.x, point.y);
  if (!hit) return;
  auto control = recControl(ctx, *hit);
  if (!control) return;
  if (pidOf(ax, control->first) != ctx.recPid.load()) return;
  json event = describe(ctx, control->first, control->second);
  event["kind"] = TEXT_ROLES.contains(control->second) ? "focus" : "click";
  ctx.channel.emit(event);
}

void recordKey(Context& ctx, std::uint16_t code, bool typed) {
  Accessibility& ax = ctx.ax();
  auto focused = attr(ax, ax.createApplication(ctx.recPid.load()), "AXFocusedUIElement");
  if (!focused || !focused->is<Element>()) return;
  auto control = recControl(ctx, *focused->get<Element>());
  if (!control || !TEXT_ROLES.contains(control->second)) return;
  const bool enter = code == platform::KEY_RETURN || code == platform::KEY_KEYPAD_ENTER;
  if (!typed && !enter) return;
  json event = describe(ctx, control->first, control->second);
  event["kind"] = enter ? "enter" : "type";
  ctx.channel.emit(event);
}

}  // namespace vanu
