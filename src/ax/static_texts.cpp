#include "ax/static_texts.h"

#include <algorithm>

#include "ax/readers.h"
#include "ax/text.h"

namespace vanu {

namespace {

constexpr int MAX_DEPTH_BELOW = 4;
constexpr size_t MAX_TEXTS_BEFORE_STOP = 12;
constexpr size_t MAX_CHILDREN = 30;
constexpr int TEXT_LIMIT = 60;

}  // namespace

void staticTexts(platform::Accessibility& ax, const platform::Element& element, int depth,
                 std::vector<std::string>& texts) {
  if (depth > MAX_DEPTH_BELOW || texts.size() > MAX_TEXTS_BEFORE_STOP) return;
  if (str(ax, element, "AXRole") == "AXStaticText") {
    auto text = str(ax, element, "AXValue");
    if (!text) text = str(ax, element, "AXTitle");
    std::string tidy = clean(text, TEXT_LIMIT);
    if (!tidy.empty()) texts.push_back(std::move(tidy));
    return;
  }
  const auto kids = children(ax, element);
  for (size_t i = 0; i < std::min(kids.size(), MAX_CHILDREN); ++i) staticTexts(ax, kids[i], depth + 1, texts);
}

}  // namespace vanu
