#include "ax/naming.h"

#include "ax/readers.h"
#include "ax/text.h"

namespace vanu {

std::string controlName(platform::Accessibility& ax, const platform::Element& element, const OwnText& own) {
  if (std::string name = clean(own("AXTitle"), NAME_LIMIT); !name.empty()) return name;
  if (std::string name = clean(own("AXDescription"), NAME_LIMIT); !name.empty()) return name;
  if (auto label = attr(ax, element, "AXTitleUIElement"); label && label->is<platform::Element>()) {
    auto text = str(ax, *label->get<platform::Element>(), "AXValue");
    if (!text) text = str(ax, *label->get<platform::Element>(), "AXTitle");
    if (std::string name = clean(text, NAME_LIMIT); !name.empty()) return name;
  }
  return clean(own("AXPlaceholderValue"), NAME_LIMIT);
}

}  // namespace vanu
