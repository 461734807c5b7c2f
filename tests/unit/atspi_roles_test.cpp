#include "platform/atspi/atspi_roles.h"

#include <gtest/gtest.h>

namespace vanu::platform::atspi {
namespace {

std::uint64_t bit(AtspiStateType s) { return std::uint64_t{1} << static_cast<unsigned>(s); }

Traits of(AtspiRole role, std::uint64_t states = 0, bool named = false, bool hasChildren = false,
          const char* inputType = "", const char* xmlRoles = "") {
  return Traits{role, states, named, hasChildren, inputType, xmlRoles};
}

// Only the rows that carry a rule beyond the plain table lookup, and a
// plain row or two to show the lookup itself.
TEST(AtspiRoles, StatesChildrenAndAttributesRefineTheRole) {
  struct Case {
    Traits traits;
    const char* role;
    const char* subrole;
  };
  const Case cases[] = {
      {of(ATSPI_ROLE_PUSH_BUTTON), "AXButton", ""},
      {of(ATSPI_ROLE_PAGE_TAB), "AXRadioButton", "AXTabButton"},
      {of(ATSPI_ROLE_PASSWORD_TEXT), "AXTextField", "AXSecureTextField"},
      {of(ATSPI_ROLE_ENTRY), "AXTextField", ""},
      {of(ATSPI_ROLE_ENTRY, bit(ATSPI_STATE_MULTI_LINE)), "AXTextArea", ""},
      {of(ATSPI_ROLE_TEXT, bit(ATSPI_STATE_MULTI_LINE)), "AXTextArea", ""},
      {of(ATSPI_ROLE_ENTRY, 0, false, false, "search"), "AXTextField", "AXSearchField"},
      // A password field stays secure whatever its input type says.
      {of(ATSPI_ROLE_PASSWORD_TEXT, 0, false, false, "search"), "AXTextField", "AXSecureTextField"},
      {of(ATSPI_ROLE_COMBO_BOX), "AXPopUpButton", ""},
      {of(ATSPI_ROLE_COMBO_BOX, bit(ATSPI_STATE_EDITABLE)), "AXComboBox", ""},
      {of(ATSPI_ROLE_LABEL), "AXStaticText", ""},
      {of(ATSPI_ROLE_LABEL, 0, true, true), "AXGroup", ""},
      {of(ATSPI_ROLE_DIALOG), "AXWindow", "AXDialog"},
      // A page's cell is text; a spreadsheet's (editable, made when asked)
      // is a field.
      {of(ATSPI_ROLE_TABLE_CELL), "AXStaticText", ""},
      {of(ATSPI_ROLE_TABLE_CELL, bit(ATSPI_STATE_EDITABLE)), "AXStaticText", ""},
      {of(ATSPI_ROLE_TABLE_CELL, bit(ATSPI_STATE_EDITABLE) | bit(ATSPI_STATE_TRANSIENT)), "AXTextField", "AXSheetCell"},
      {of(ATSPI_ROLE_PANEL), "AXGroup", ""},
      {of(ATSPI_ROLE_INVALID), "AXGroup", ""},
      // A block with children is text when its own text holds text beside
      // them (Firefox), a group when it holds only its children.
      {of(ATSPI_ROLE_LANDMARK, 0, false, true), "AXGroup", ""},
      {[] { Traits t = of(ATSPI_ROLE_LANDMARK, 0, false, true); t.textBesideChildren = true; return t; }(),
       "AXStaticText", ""},
      // Regions keep what kind they are, as a group or as text: a
      // banner, a footer, live regions; a landmark by its first ARIA role.
      {of(ATSPI_ROLE_STATUS_BAR), "AXStaticText", "AXApplicationStatus"},
      {of(ATSPI_ROLE_STATUS_BAR, 0, false, true), "AXGroup", "AXApplicationStatus"},
      {of(ATSPI_ROLE_INFO_BAR, 0, false, true), "AXGroup", "AXApplicationStatus"},
      {of(ATSPI_ROLE_NOTIFICATION, 0, false, true), "AXGroup", "AXApplicationAlert"},
      {of(ATSPI_ROLE_TIMER), "AXGroup", "AXApplicationTimer"},
      {of(ATSPI_ROLE_FOOTER, 0, false, true), "AXGroup", "AXLandmarkContentInfo"},
      {of(ATSPI_ROLE_LANDMARK, 0, false, true, "", "banner"), "AXGroup", "AXLandmarkBanner"},
      {of(ATSPI_ROLE_LANDMARK, 0, false, false, "", "banner"), "AXStaticText", "AXLandmarkBanner"},
      {of(ATSPI_ROLE_LANDMARK, 0, false, true, "", "contentinfo"), "AXGroup", "AXLandmarkContentInfo"},
      {of(ATSPI_ROLE_LANDMARK, 0, false, true, "", "bannerish"), "AXGroup", ""},
  };
  for (const Case& c : cases) {
    const AxRole ax = axRoleOf(c.traits);
    EXPECT_EQ(ax.role, c.role) << "AT-SPI role " << c.traits.role;
    EXPECT_EQ(ax.subrole, c.subrole) << "AT-SPI role " << c.traits.role;
  }
}

TEST(AtspiRoles, TheNameIsATitleOnlyWhereItIsShown) {
  struct Case {
    const char* axRole;
    const char* name;
    const char* description;
    const char* title;
    const char* axDescription;
  };
  const Case cases[] = {
      {"AXButton", "Save", "saves the note", "Save", "saves the note"},
      {"AXTextField", "Allergies", "", "", "Allergies"},
      {"AXTextField", "", "free text", "", "free text"},
      // A static text's name is its value, never its description.
      {"AXStaticText", "Chart", "the chart header", "", "the chart header"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(captionOf(c.axRole, c.name, c.description, true), c.title) << c.axRole;
    EXPECT_EQ(captionOf(c.axRole, c.name, c.description, false), c.axDescription) << c.axRole;
  }
}

TEST(AtspiRoles, ContentComesFromTheRoleThatShowsIt) {
  EXPECT_EQ(contentOf(of(ATSPI_ROLE_SPIN_BUTTON), "AXIncrementor"), Content::number);
  EXPECT_EQ(contentOf(of(ATSPI_ROLE_ENTRY), "AXTextField"), Content::text);
  EXPECT_EQ(contentOf(of(ATSPI_ROLE_PASSWORD_TEXT), "AXTextField"), Content::none);
  EXPECT_EQ(contentOf(of(ATSPI_ROLE_LABEL), "AXStaticText"), Content::text);
  EXPECT_EQ(contentOf(of(ATSPI_ROLE_LABEL, 0, true), "AXStaticText"), Content::none);
  EXPECT_EQ(contentOf(of(ATSPI_ROLE_COMBO_BOX), "AXPopUpButton"), Content::none);
  EXPECT_EQ(contentOf(of(ATSPI_ROLE_COMBO_BOX, bit(ATSPI_STATE_EDITABLE)), "AXComboBox"), Content::text);
  EXPECT_EQ(contentOf(of(ATSPI_ROLE_PUSH_BUTTON), "AXButton"), Content::none);
  EXPECT_EQ(contentOf(of(ATSPI_ROLE_TABLE_CELL), "AXTextField"), Content::text);
}

TEST(AtspiRoles, TextBesideEmbeddedObjects) {
  EXPECT_TRUE(hasTextBesideEmbedded("\xEF\xBF\xBC · DOB 1961-04-09"));
  EXPECT_FALSE(hasTextBesideEmbedded("\xEF\xBF\xBC \xEF\xBF\xBC\n"));
  EXPECT_FALSE(hasTextBesideEmbedded(""));
}

TEST(AtspiRoles, ToolkitActionNamesAndTitleBarButtons) {
  // GTK's, Qt's and Java's own names.
  for (const char* press : {"click", "press", "activate", "toggle", "jump", "select", "Press", "Toggle", "togglePopup"})
    EXPECT_STREQ(axActionOf(press), "AXPress") << press;
  EXPECT_STREQ(axActionOf("showMenu"), "AXShowMenu");
  EXPECT_STREQ(axActionOf("ShowMenu"), "AXShowMenu");
  // Localized names are not the toolkit's own.
  EXPECT_EQ(axActionOf("Click"), nullptr);
  EXPECT_EQ(axActionOf("Klicken"), nullptr);

  EXPECT_STREQ(titleBarSubroleOf("Minimize"), "AXMinimizeButton");
  EXPECT_STREQ(titleBarSubroleOf("Restore"), "AXZoomButton");
  EXPECT_STREQ(titleBarSubroleOf("Schließen"), "AXCloseButton");
}

}  // namespace
}  // namespace vanu::platform::atspi
