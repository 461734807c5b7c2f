// The translation of AT-SPI's roles, states and action names into the AX
// vocabulary the rest of the helper speaks. Pure functions over the few
// facts they depend on, so that the mapping can be read and tested as a
// table without an accessibility bus.
#pragma once

#include <atspi/atspi-constants.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace vanu::platform::atspi {

// What the mapping reads of one object.
struct Traits {
  AtspiRole role = ATSPI_ROLE_INVALID;
  std::uint64_t states = 0;
  bool named = false;        // its accessible name is not empty
  bool hasChildren = false;
  std::string inputType;     // the "text-input-type" object attribute of web fields
  std::string xmlRoles;      // the "xml-roles" object attribute of a page's landmarks
  // It has children, and its own text holds more than the embedded-object
  // characters where they stand: a block of text around inline children.
  bool textBesideChildren = false;

  bool has(AtspiStateType state) const { return (states >> static_cast<unsigned>(state)) & 1U; }
};

struct AxRole {
  std::string role;
  std::string subrole;  // empty for none
};

AxRole axRoleOf(const Traits& traits);

// Whether an object its toolkit does not call showing may still hold what
// it shows: Firefox leaves SHOWING off a page's layer that holds only
// what is placed over the page (the full-window holder of a dialog drawn
// in a portal), and sets it on that content. A tab behind is held by no
// section, so it stays out.
bool holdsShownInside(const Traits& traits);

// The AX subrole of a region of a page or window whose kind tells what its
// text is: a banner ("AXLandmarkBanner") and the page's other landmarks, a
// footer ("AXLandmarkContentInfo"), a form ("AXLandmarkForm"), live regions (status lines and info
// bars "AXApplicationStatus", alerts and notifications
// "AXApplicationAlert", logs, timers, marquees); "" for the rest.
std::string regionSubroleOf(const Traits& traits);

// A block of a page that takes typing and the focus: a contenteditable
// editor, whose own text holds an embedded object for each paragraph.
bool isEditableBlock(const Traits& traits);

// A spreadsheet's cell: editable, and made by its sheet when asked
// (transient), which no page's cell is.
bool isSheetCell(const Traits& traits);

// Whether an AX role's accessible name is the text shown on it (its title);
// for the rest the name is a label given for assistive technology.
bool namesAreTitles(std::string_view axRole);

// "AXTitle" or "AXDescription" of an object (`title` picks which) from its
// accessible name and description; empty for none.
std::string captionOf(std::string_view axRole, const std::string& name, const std::string& description,
                      bool title);

// Controls whose label, when they have no name of their own, names them.
bool isLabelledControl(std::string_view axRole);

// Roles whose object attributes say something the mapping reads: the input
// type of a web text field, placeholders, which landmark a landmark is.
bool hasUsefulAttributes(AtspiRole role);

// Where an object's value comes from: a number, the text of the roles that
// show text as their value, or nothing (toggles and pop-ups answer from
// their states and items). A password field's text is never read.
enum class Content { none, number, text };
Content contentOf(const Traits& traits, std::string_view axRole);

// Roles of blocks of text: one without children is its own text, and so
// is one whose own text holds text beside its inline children.
bool holdsOwnText(AtspiRole role);

// U+FFFC, where a child stands in its parent's text.
inline constexpr std::string_view EMBEDDED_OBJECT = "\xEF\xBF\xBC";
// Whether text holds anything but embedded-object characters and spaces.
bool hasTextBesideEmbedded(std::string_view text);

// Whether a check box or radio button reads as on.
bool isOn(const Traits& traits);

// The AX action an AT-SPI action name stands for, or null.
const char* axActionOf(std::string_view name);

// Which button of a window's own title bar a button named so is: an unknown
// name counts as close, the one that must never be pressed by mistake.
const char* titleBarSubroleOf(std::string_view name);

}  // namespace vanu::platform::atspi
