// What the helper may ask of each toolkit's accessibility bridge, in one
// table. Reading must never harm the application read: a call that a
// bridge is not known to answer safely is not made, whatever it would
// save, and a toolkit not in the table gets only the plainest calls.
#pragma once

#include <string_view>

namespace vanu::platform::atspi {

struct Toolkit {
  std::string_view name = {};  // as the bridge reports it (ToolkitName)
  // The application's own name, for an application that reports another
  // toolkit's name (LibreOffice's windows say "gtk"); empty for any.
  std::string_view application = {};
  // Properties.GetAll on an object's Accessible interface: its name,
  // description and count of children in one call instead of three.
  bool propertiesAtOnce = false;
  // The bulk listing (Cache.GetItems) says what a call to each object
  // says, and its count of children is the count the children call lists.
  bool faithfulListing = false;
  // Positions are measured from the corner of the object's window, whatever
  // coordinates are asked for (and points to look up are taken so).
  bool windowRelative = false;
  // Answers which object is under a point (Component.GetAccessibleAtPoint).
  bool answersPoints = true;
  // Some objects report counts of children no one could list (a
  // spreadsheet's 2 147 483 647 cells), and the application builds each
  // list it is asked for, and each search walks them: the count is read
  // before any children call, and no search is sent.
  bool countsFirst = false;
  // Everything under a root pane that the application draws itself is
  // drawn lower than it says, by the height of the toolkit's menu bar
  // above the pane; the toolkit's own widgets inside (object attribute
  // "toolkit" of "gtk") and what they hold say it right.
  bool menuBarAbovePane = false;
  // Scaled for a HiDPI screen, only its windows report their place in
  // its own units: what they hold (the page) is placed, and points are
  // taken, in the window system's pixels.
  bool scalesWindowsOnly = false;
  // Text.GetText up to offset -1 (the end, by the interface's rule) gives
  // nothing: the text is asked up to the largest offset instead.
  bool textEndUnsaid = false;
  // A drop-down is named after its label, and shows its chosen item as a
  // label inside its button.
  bool choiceInsidePopUp = false;
  // A block of text (a paragraph, a banner, a status line) keeps the text
  // beside its inline children in its own text, one embedded-object
  // character where each child stands, as a screen reader reads it.
  bool textBesideChildren = false;
  // An object is SHOWING only while some of it lies in the visible part
  // of its window: a page's parts scrolled out of view are not. What a
  // person sees of a long page is read first by it.
  bool showingIsOnScreen = false;
  // ... but for a section that holds parts placed on their own (a
  // dialog's fixed layer), which are drawn though the section is not
  // SHOWING: where such a section stands says whether it is seen.
  bool unshowingSectionsHoldShownParts = false;
  // Every change to what a read gives (children, names, states, values,
  // text, attributes) is announced on the bus before any later call is
  // answered, as screen readers rely on: what was read stays true until
  // an announcement says otherwise, so it may be kept between reads.
  bool announcesChanges = false;
};

// The entry for a bridge's ToolkitName and the application's name; the
// plainest one for a toolkit not in the table.
const Toolkit& toolkitNamed(std::string_view name, std::string_view application);

}  // namespace vanu::platform::atspi
