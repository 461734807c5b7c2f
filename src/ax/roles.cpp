#include "ax/roles.h"

#include <algorithm>
#include <array>

namespace vanu {

namespace {

// One row of the mapping. A row with a subrole list applies only to those
// subroles; `wire` empty means "no wire role". The rows of one role stand
// together, subrole rows first.
struct RoleRow {
  std::string_view role;
  std::array<std::string_view, 4> subroles;  // empty entries are unused
  std::string_view wire;
};

// The window's own title-bar buttons are not controls of the page.
constexpr std::array<std::string_view, 4> TITLE_BAR_BUTTONS = {"AXCloseButton", "AXMinimizeButton", "AXZoomButton",
                                                               "AXFullScreenButton"};

constexpr RoleRow ROLE_TABLE[] = {
    {"AXButton", TITLE_BAR_BUTTONS, ""},
    {"AXButton", {}, "button"},
    {"AXLink", {}, "link"},
    {"AXTextField", {"AXSearchField"}, "searchbox"},
    {"AXTextField", {}, "textfield"},
    {"AXTextArea", {}, "textarea"},
    {"AXComboBox", {}, "combobox"},
    {"AXCheckBox", {"AXSwitch"}, "switch"},
    {"AXCheckBox", {}, "checkbox"},
    {"AXRadioButton", {"AXTabButton"}, "tab"},
    {"AXRadioButton", {}, "radio"},
    {"AXPopUpButton", {}, "select"},
    {"AXMenuButton", {}, "menubutton"},
    {"AXMenuItem", {}, "menuitem"},
    {"AXDisclosureTriangle", {}, "disclosure"},
    {"AXSlider", {}, "slider"},
    {"AXIncrementor", {}, "stepper"},
    {"AXRow", {}, "row"},
    {"AXTab", {}, "tab"},
};

bool listsSubrole(const RoleRow& row, std::string_view subrole) {
  for (std::string_view s : row.subroles)
    if (!s.empty() && s == subrole) return true;
  return false;
}

bool anySubroles(const RoleRow& row) { return !row.subroles[0].empty(); }

}  // namespace

std::optional<std::string> simpleRole(std::string_view role, std::string_view subrole) {
  for (const RoleRow& row : ROLE_TABLE) {
    if (row.role != role) continue;
    if (anySubroles(row) && !listsSubrole(row, subrole)) continue;
    if (row.wire.empty()) return std::nullopt;
    return std::string(row.wire);
  }
  return std::nullopt;
}

bool listable(std::string_view role) {
  return std::any_of(std::begin(ROLE_TABLE), std::end(ROLE_TABLE),
                     [&](const RoleRow& row) { return row.role == role && !row.wire.empty(); });
}

bool among(const std::vector<std::string>& roles, const std::string& role) {
  return std::find(roles.begin(), roles.end(), role) != roles.end();
}

}  // namespace vanu
