#include "platform/atspi/atspi_toolkits.h"

namespace vanu::platform::atspi {

namespace {

// The first row that fits is taken: an application's own row comes before
// its toolkit's.
constexpr Toolkit TOOLKITS[] = {
    // LibreOffice through GTK 3, which reports GTK's name: a sheet counts
    // 2 147 483 647 cells, and a children call or a search on it holds
    // Calc at full load for minutes. Its root pane and what it draws in it
    // (toolbars, sheet, sheet tabs, status bar) say they stand 25 px
    // higher than drawn: GTK's menu bar sits above the pane, which counts
    // from the window's top. The GTK widgets among them (Name Box, formula
    // bar, sidebar buttons) are right.
    {.name = "gtk", .application = "soffice", .countsFirst = true, .menuBarAbovePane = true},
    // GTK 3, through ATK's bridge: both the listing and a call read the
    // same object the same way.
    {.name = "gtk", .propertiesAtOnce = true, .faithfulListing = true},
    // Chromium's bridge answers GetAll. Its listing leaves out every page
    // made once any client listens for events, as the helper always does.
    {.name = "Chromium", .propertiesAtOnce = true, .scalesWindowsOnly = true, .showingIsOnScreen = true,
     .announcesChanges = true},
    // Firefox, through ATK's bridge as GTK 3, answers GetAll; it answers
    // no object under a point of its pages (the frame gives none). A
    // paragraph holds the text beside its inline children itself.
    {.name = "Gecko",
     .propertiesAtOnce = true,
     .answersPoints = false,
     .textBesideChildren = true,
     .showingIsOnScreen = true,
     .unshowingSectionsHoldShownParts = true,
     .announcesChanges = true},
    // Java's ATK wrapper, through ATK's bridge, answers GetAll too.
    {.name = "J2SE-access-bridge", .propertiesAtOnce = true},
    // Qt 5.15's bridge dies (SIGSEGV, every time) on GetAll of the
    // Accessible interface: its properties are asked one by one.
    {.name = "Qt"},
    // GTK 4.8 gives every position relative to its window on X11 ("Screen
    // coordinates not supported"), its window at 0,0, and answers no
    // object under any point. Its text reads back empty when asked to the
    // end (-1), whole when asked to the largest offset. Its drop-down is
    // named after its label, and shows its choice inside its button.
    {.name = "GTK", .windowRelative = true, .answersPoints = false, .textEndUnsaid = true, .choiceInsidePopUp = true},
};

constexpr Toolkit UNKNOWN{};

}  // namespace

const Toolkit& toolkitNamed(std::string_view name, std::string_view application) {
  for (const Toolkit& t : TOOLKITS)
    if (t.name == name && (t.application.empty() || t.application == application)) return t;
  return UNKNOWN;
}

}  // namespace vanu::platform::atspi
