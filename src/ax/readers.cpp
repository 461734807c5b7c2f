#include "ax/readers.h"

#include <cmath>

namespace vanu {

using namespace platform;

std::optional<Value> attr(Accessibility& ax, const Element& element, std::string_view name) {
  Copied copied = ax.copyAttributeValue(element, name);
  if (copied.error != AXError::success || !copied.value) return std::nullopt;
  return std::move(copied.value);
}

std::optional<std::string> str(Accessibility& ax, const Element& element, std::string_view name) {
  auto value = attr(ax, element, name);
  return value ? value->text() : std::nullopt;
}

bool isTrue(Accessibility& ax, const Element& element, std::string_view name) {
  const auto value = attr(ax, element, name);
  const bool* on = value ? value->get<bool>() : nullptr;
  return on && *on;
}

std::vector<Element> children(Accessibility& ax, const Element& element) {
  auto value = attr(ax, element, "AXChildren");
  if (!value) return {};
  return value->elements().value_or(std::vector<Element>{});
}

std::vector<std::string> actions(Accessibility& ax, const Element& element) {
  return ax.copyActionNames(element).value_or(std::vector<std::string>{});
}

namespace {

// The kinds of value the accessibility service wraps geometry in.
bool isGeometryValue(const Value& v) {
  return v.is<Point>() || v.is<Size>() || v.is<Range>() || v.is<AXErrorValue>();
}

}  // namespace

std::optional<Rect> frameOf(Accessibility& ax, const Element& element) {
  auto position = attr(ax, element, "AXPosition");
  if (!position) return std::nullopt;
  auto size = attr(ax, element, "AXSize");
  if (!size) return std::nullopt;
  if (!isGeometryValue(*position) || !isGeometryValue(*size)) return std::nullopt;
  Rect rect;
  if (const Point* p = position->get<Point>()) rect.origin = *p;
  if (const Size* s = size->get<Size>()) rect.size = *s;
  return rect;
}

std::optional<Element> parentOf(Accessibility& ax, const Element& element) {
  auto parent = attr(ax, element, "AXParent");
  if (!parent || !parent->is<Element>()) return std::nullopt;
  return *parent->get<Element>();
}

Pid pidOf(Accessibility& ax, const Element& element) { return ax.getPid(element).value_or(0); }

bool isSecure(Accessibility& ax, const Element& element) {
  return str(ax, element, "AXRole").value_or("") == "AXSecureTextField" ||
         str(ax, element, "AXSubrole").value_or("") == "AXSecureTextField";
}

std::optional<std::string> bundleId(Workspace& workspace, Pid pid) {
  auto app = workspace.runningApplication(pid);
  return app ? app->bundleIdentifier : std::nullopt;
}

std::optional<Pid> frontmostPid(Desktop& desktop) {
  Accessibility& ax = desktop.accessibility();
  auto focused = attr(ax, ax.createSystemWide(), "AXFocusedApplication");
  if (focused)
    if (const Element* app = focused->get<Element>()) return pidOf(ax, *app);
  auto front = desktop.workspace().frontmostApplication();
  if (!front) return std::nullopt;
  return front->pid;
}

nlohmann::json rectJSON(const Rect& rect) {
  // std::llround rounds halves away from zero.
  return nlohmann::json{{"x", std::llround(rect.origin.x)},
                        {"y", std::llround(rect.origin.y)},
                        {"w", std::llround(rect.size.width)},
                        {"h", std::llround(rect.size.height)}};
}

}  // namespace vanu
