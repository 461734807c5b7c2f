#include "ax/roles.h"

#include <gtest/gtest.h>

namespace vanu {
namespace {

// The rows that carry a rule of their own: subroles that change the wire
// role or leave the control out, roles taken only with their exact case,
// and what is no control; one plain row shows the lookup.
TEST(SimpleRole, SubrolesAndUnknownsCarryTheRules) {
  struct Case {
    const char* role;
    const char* subrole;
    std::optional<std::string> wire;
  };
  const std::vector<Case> cases = {
      {"AXButton", "", "button"},
      // The window's own title-bar buttons are never controls of the page.
      {"AXButton", "AXCloseButton", std::nullopt},
      {"AXButton", "AXMinimizeButton", std::nullopt},
      {"AXButton", "AXZoomButton", std::nullopt},
      {"AXButton", "AXFullScreenButton", std::nullopt},
      // Another subrole keeps the role's own row.
      {"AXButton", "AXToggle", "button"},
      {"AXLink", "anything", "link"},
      {"AXTextField", "AXSearchField", "searchbox"},
      {"AXCheckBox", "AXSwitch", "switch"},
      {"AXRadioButton", "AXTabButton", "tab"},
      {"AXTab", "", "tab"},
      // A subrole on its own, or a role in another case, is no role.
      {"AXSearchField", "AXSearchField", std::nullopt},
      {"axbutton", "", std::nullopt},
      {"", "", std::nullopt},
      {"AXStaticText", "", std::nullopt},
      {"AXGroup", "", std::nullopt},
      {"AXWindow", "", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(simpleRole(c.role, c.subrole), c.wire) << c.role << " / " << c.subrole;
}

}  // namespace
}  // namespace vanu
