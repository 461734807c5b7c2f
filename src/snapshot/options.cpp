#include "snapshot/options.h"

#include <initializer_list>

#include "ax/readers.h"
#include "ax/text.h"

namespace vanu {

using namespace platform;

namespace {

// The first of the attributes that reads as text, even empty text; absent
// when none does.
std::optional<std::string> label(Accessibility& ax, const Element& item, std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (auto text = str(ax, item, name)) return text;
  return std::nullopt;
}

}  // namespace

std::vector<std::string> options(Accessibility& ax, const Element& control) {
  std::vector<std::string> choices;
  for (const Element& child : children(ax, control)) {
    const std::string role = str(ax, child, "AXRole").value_or("");
    if (role == "AXMenu" || role == "AXList" || role == "AXGroup") {
      auto items = attr(ax, child, "AXChildren");
      const auto elements = items ? items->elements() : std::nullopt;
      if (!elements) continue;
      for (const Element& item : *elements) {
        // Past the cap, items are passed over without a single read.
        if (choices.size() >= MAX_OPTIONS) continue;
        std::string text = clean(label(ax, item, {"AXTitle", "AXValue", "AXDescription"}), 100);
        if (!text.empty()) choices.push_back(std::move(text));
      }
    } else if (role == "AXMenuItem" || role == "AXStaticText") {
      std::string text = clean(label(ax, child, {"AXTitle", "AXValue"}), 100);
      if (!text.empty() && choices.size() < MAX_OPTIONS) choices.push_back(std::move(text));
    }
  }
  return choices;
}

}  // namespace vanu
