#include "snapshot/options.h"

#include <initializer_list>

#include "ax/readers.h"
#include "ax/roles.h"
#include "ax/static_texts.h"
#include "ax/text.h"

namespace vanu {

using namespace platform;

namespace {

constexpr int LABEL_LIMIT = 100;
// How far below the control's own container the entries may stand: Java
// puts its list in a viewport in a scroll pane in the pop-up menu, GTK 4
// in a list in a scroll pane in a box in its popover's content.
constexpr int MAX_WRAPPERS = 5;

const std::vector<std::string> CONTAINER_ROLES = {"AXMenu", "AXList", "AXGroup", "AXScrollArea"};

// The first of the attributes that reads as text, even empty text; absent
// when none does.
std::optional<std::string> label(Accessibility& ax, const Element& item, std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (auto text = str(ax, item, name)) return text;
  return std::nullopt;
}

// A row of a list carries its text in labels inside it (GTK 4).
std::string rowText(Accessibility& ax, const Element& row) {
  std::vector<std::string> texts;
  staticTexts(ax, row, 0, texts);
  std::string joined;
  for (const std::string& t : texts) joined += (joined.empty() ? "" : " ") + t;
  return clean(joined, LABEL_LIMIT);
}

void entriesOf(Accessibility& ax, const Element& container, int depth, std::vector<std::string>& choices) {
  auto items = attr(ax, container, "AXChildren");
  const auto elements = items ? items->elements() : std::nullopt;
  if (!elements) return;
  for (const Element& item : *elements) {
    // Past the cap, items are passed over without a single read.
    if (choices.size() >= MAX_OPTIONS) continue;
    // A container that holds entries is looked through, whatever it is
    // called (GTK 4 names its unnamed boxes after their classes).
    if (depth < MAX_WRAPPERS && among(CONTAINER_ROLES, str(ax, item, "AXRole").value_or("")) &&
        !children(ax, item).empty()) {
      entriesOf(ax, item, depth + 1, choices);
      continue;
    }
    const std::string role = str(ax, item, "AXRole").value_or("");
    // A list's scroll bars are no choices (GTK 4 names them after their
    // class).
    if (role == "AXScrollBar") continue;
    std::string text = clean(label(ax, item, {"AXTitle", "AXValue", "AXDescription"}), LABEL_LIMIT);
    if (text.empty() && role == "AXRow") text = rowText(ax, item);
    if (!text.empty()) choices.push_back(std::move(text));
  }
}

}  // namespace

std::vector<std::string> options(Accessibility& ax, const Element& control) {
  std::vector<std::string> choices;
  for (const Element& child : children(ax, control)) {
    const std::string role = str(ax, child, "AXRole").value_or("");
    if (among(CONTAINER_ROLES, role)) {
      entriesOf(ax, child, 0, choices);
    } else if (role == "AXMenuItem" || role == "AXStaticText") {
      std::string text = clean(label(ax, child, {"AXTitle", "AXValue"}), LABEL_LIMIT);
      if (!text.empty() && choices.size() < MAX_OPTIONS) choices.push_back(std::move(text));
    }
  }
  // A suggestion box's choices are in the list it controls, while open.
  if (choices.empty() && str(ax, control, "AXRole") == "AXComboBox")
    if (const auto linked = attr(ax, control, "AXLinkedUIElements"))
      for (const Element& list : linked->elements().value_or(std::vector<Element>{})) entriesOf(ax, list, 0, choices);
  return choices;
}

}  // namespace vanu
