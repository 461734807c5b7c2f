#include "platform/atspi/atspi_roles.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "platform/accessibility.h"

namespace vanu::platform::atspi {

namespace {

struct RoleRow {
  AtspiRole role;
  const char* axRole;
  const char* axSubrole;  // may be null
};

// AT-SPI role → AX role and subrole. States refine a few rows
// (`axRoleOf`): multi-line text is a text area, an editable combo box a
// combo box (a plain one is a pop-up button).
constexpr RoleRow ROLE_TABLE[] = {
    {ATSPI_ROLE_PUSH_BUTTON, "AXButton", nullptr},
    {ATSPI_ROLE_PUSH_BUTTON_MENU, "AXMenuButton", nullptr},
    {ATSPI_ROLE_TOGGLE_BUTTON, "AXCheckBox", nullptr},
    {ATSPI_ROLE_CHECK_BOX, "AXCheckBox", nullptr},
    {ATSPI_ROLE_RADIO_BUTTON, "AXRadioButton", nullptr},
    {ATSPI_ROLE_PAGE_TAB, "AXRadioButton", "AXTabButton"},
    {ATSPI_ROLE_PAGE_TAB_LIST, "AXTabGroup", nullptr},
    {ATSPI_ROLE_ENTRY, "AXTextField", nullptr},
    {ATSPI_ROLE_TEXT, "AXTextField", nullptr},
    {ATSPI_ROLE_PASSWORD_TEXT, "AXTextField", "AXSecureTextField"},
    {ATSPI_ROLE_COMBO_BOX, "AXPopUpButton", nullptr},
    {ATSPI_ROLE_SPIN_BUTTON, "AXIncrementor", nullptr},
    // A browser's own date or time field, made of parts it draws.
    {ATSPI_ROLE_DATE_EDITOR, "AXTextField", "AXDateTimeArea"},
    {ATSPI_ROLE_SLIDER, "AXSlider", nullptr},
    {ATSPI_ROLE_SCROLL_BAR, "AXScrollBar", nullptr},
    {ATSPI_ROLE_LINK, "AXLink", nullptr},
    {ATSPI_ROLE_MENU, "AXMenu", nullptr},
    {ATSPI_ROLE_MENU_BAR, "AXMenuBar", nullptr},
    {ATSPI_ROLE_MENU_ITEM, "AXMenuItem", nullptr},
    {ATSPI_ROLE_CHECK_MENU_ITEM, "AXMenuItem", nullptr},
    {ATSPI_ROLE_RADIO_MENU_ITEM, "AXMenuItem", nullptr},
    {ATSPI_ROLE_LABEL, "AXStaticText", nullptr},
    {ATSPI_ROLE_STATIC, "AXStaticText", nullptr},
    {ATSPI_ROLE_CAPTION, "AXStaticText", nullptr},
    {ATSPI_ROLE_HEADING, "AXHeading", nullptr},
    {ATSPI_ROLE_DOCUMENT_WEB, "AXWebArea", nullptr},
    {ATSPI_ROLE_FRAME, "AXWindow", nullptr},
    {ATSPI_ROLE_DIALOG, "AXWindow", "AXDialog"},
    {ATSPI_ROLE_WINDOW, "AXWindow", nullptr},
    {ATSPI_ROLE_ALERT, "AXWindow", "AXDialog"},
    {ATSPI_ROLE_FILE_CHOOSER, "AXWindow", "AXDialog"},
    {ATSPI_ROLE_APPLICATION, "AXApplication", nullptr},
    {ATSPI_ROLE_LIST, "AXList", nullptr},
    {ATSPI_ROLE_LIST_BOX, "AXList", nullptr},
    {ATSPI_ROLE_LIST_ITEM, "AXRow", nullptr},
    {ATSPI_ROLE_TABLE, "AXTable", nullptr},
    {ATSPI_ROLE_TREE_TABLE, "AXOutline", nullptr},
    {ATSPI_ROLE_TREE, "AXOutline", nullptr},
    {ATSPI_ROLE_TABLE_ROW, "AXRow", nullptr},
    {ATSPI_ROLE_TREE_ITEM, "AXRow", nullptr},
    {ATSPI_ROLE_TABLE_CELL, "AXCell", nullptr},
    {ATSPI_ROLE_SCROLL_PANE, "AXScrollArea", nullptr},
    {ATSPI_ROLE_TOOL_BAR, "AXToolbar", nullptr},
    {ATSPI_ROLE_IMAGE, "AXImage", nullptr},
    {ATSPI_ROLE_ICON, "AXImage", nullptr},
    {ATSPI_ROLE_SEPARATOR, "AXSplitter", nullptr},
    {ATSPI_ROLE_PROGRESS_BAR, "AXProgressIndicator", nullptr},
};

bool listed(std::string_view value, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

bool isNumberRole(AtspiRole role) {
  return role == ATSPI_ROLE_SPIN_BUTTON || role == ATSPI_ROLE_SLIDER || role == ATSPI_ROLE_SCROLL_BAR ||
         role == ATSPI_ROLE_PROGRESS_BAR;
}

}  // namespace

// Firefox gives a page's text to its paragraphs, headings, cells, sections,
// landmarks and status lines themselves, with no text objects inside
// (Chromium puts one inside each).
bool holdsOwnText(AtspiRole role) {
  switch (role) {
    case ATSPI_ROLE_PARAGRAPH:
    case ATSPI_ROLE_HEADING:
    case ATSPI_ROLE_TABLE_CELL:
    case ATSPI_ROLE_COLUMN_HEADER:
    case ATSPI_ROLE_ROW_HEADER:
    case ATSPI_ROLE_SECTION:
    case ATSPI_ROLE_LIST_ITEM:
    case ATSPI_ROLE_STATUS_BAR:
    case ATSPI_ROLE_LANDMARK:
    case ATSPI_ROLE_BLOCK_QUOTE:
    case ATSPI_ROLE_NOTIFICATION:
    case ATSPI_ROLE_LOG:
    case ATSPI_ROLE_ARTICLE:
    case ATSPI_ROLE_FOOTER:
    case ATSPI_ROLE_DEFINITION:
      return true;
    default:
      return false;
  }
}

bool hasTextBesideEmbedded(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (text.substr(i, EMBEDDED_OBJECT.size()) == EMBEDDED_OBJECT) {
      i += EMBEDDED_OBJECT.size();
      continue;
    }
    if (text[i] != ' ' && text[i] != '\n' && text[i] != '\t' && text[i] != '\r') return true;
    ++i;
  }
  return false;
}

std::string regionSubroleOf(const Traits& traits) {
  switch (traits.role) {
    case ATSPI_ROLE_STATUS_BAR:
    case ATSPI_ROLE_INFO_BAR:
      return "AXApplicationStatus";
    case ATSPI_ROLE_NOTIFICATION:
      return "AXApplicationAlert";
    case ATSPI_ROLE_LOG:
      return "AXApplicationLog";
    case ATSPI_ROLE_TIMER:
      return "AXApplicationTimer";
    case ATSPI_ROLE_MARQUEE:
      return "AXApplicationMarquee";
    case ATSPI_ROLE_FOOTER:
      return "AXLandmarkContentInfo";
    // A page's form holds its fields and their labels.
    case ATSPI_ROLE_FORM:
      return "AXLandmarkForm";
    case ATSPI_ROLE_LANDMARK: {
      // The landmark's first ARIA role names it.
      static constexpr std::pair<std::string_view, const char*> LANDMARKS[] = {
          {"banner", "AXLandmarkBanner"},         {"contentinfo", "AXLandmarkContentInfo"},
          {"main", "AXLandmarkMain"},             {"navigation", "AXLandmarkNavigation"},
          {"complementary", "AXLandmarkComplementary"}, {"search", "AXLandmarkSearch"},
          {"form", "AXLandmarkForm"},             {"region", "AXLandmarkRegion"}};
      const std::string_view first = std::string_view(traits.xmlRoles).substr(0, traits.xmlRoles.find(' '));
      for (const auto& [name, subrole] : LANDMARKS)
        if (first == name) return subrole;
      return "";
    }
    default:
      return "";
  }
}

AxRole axRoleOf(const Traits& traits) {
  const AtspiRole role = traits.role;
  const auto row = std::find_if(std::begin(ROLE_TABLE), std::end(ROLE_TABLE),
                                [&](const RoleRow& r) { return r.role == role; });
  // A spreadsheet's cell is a field: typed into, it takes the text on
  // Return.
  if (isSheetCell(traits)) return {"AXTextField", SHEET_CELL_SUBROLE};
  // One of those without children is its own text, and so is one that holds
  // text beside its inline children.
  if (holdsOwnText(role) && (!traits.hasChildren || traits.textBesideChildren))
    return {"AXStaticText", regionSubroleOf(traits)};
  // A block the person can type into (a page's contenteditable editor,
  // one paragraph element per line) is a field.
  if (isEditableBlock(traits)) return {traits.has(ATSPI_STATE_MULTI_LINE) ? "AXTextArea" : "AXTextField", ""};
  if (row == std::end(ROLE_TABLE)) return {"AXGroup", regionSubroleOf(traits)};
  AxRole ax{row->axRole, row->axSubrole ? row->axSubrole : ""};
  if ((role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_ENTRY) && traits.has(ATSPI_STATE_MULTI_LINE))
    ax.role = "AXTextArea";
  if (role == ATSPI_ROLE_COMBO_BOX && traits.has(ATSPI_STATE_EDITABLE)) ax.role = "AXComboBox";
  // A web page's label holds its text in a child of its own; counted as
  // text too it would be read twice.
  if (role == ATSPI_ROLE_LABEL && traits.hasChildren) ax.role = "AXGroup";
  // A search entry is marked by its input type (web pages).
  if (ax.role == "AXTextField" && ax.subrole.empty() && traits.inputType == "search") ax.subrole = "AXSearchField";
  return ax;
}

bool holdsShownInside(const Traits& traits) {
  return traits.role == ATSPI_ROLE_SECTION && traits.has(ATSPI_STATE_VISIBLE) && !traits.has(ATSPI_STATE_SHOWING);
}

bool isEditableBlock(const Traits& traits) {
  if (!traits.has(ATSPI_STATE_EDITABLE) || !traits.has(ATSPI_STATE_FOCUSABLE)) return false;
  switch (traits.role) {
    case ATSPI_ROLE_SECTION:
    case ATSPI_ROLE_PARAGRAPH:
    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_ARTICLE:
    case ATSPI_ROLE_BLOCK_QUOTE:
    case ATSPI_ROLE_DOCUMENT_TEXT:
      return true;
    default:
      return false;
  }
}

bool isSheetCell(const Traits& traits) {
  return traits.role == ATSPI_ROLE_TABLE_CELL && traits.has(ATSPI_STATE_EDITABLE) &&
         traits.has(ATSPI_STATE_TRANSIENT) && !traits.hasChildren;
}

bool namesAreTitles(std::string_view axRole) {
  return listed(axRole, {"AXButton", "AXMenuButton", "AXCheckBox", "AXRadioButton", "AXMenuItem", "AXLink", "AXWindow",
                         "AXHeading", "AXMenu", "AXApplication", "AXTabGroup"});
}

std::string captionOf(std::string_view axRole, const std::string& name, const std::string& description, bool title) {
  const bool titled = namesAreTitles(axRole);
  if (title) return titled ? name : std::string();
  return !titled && !name.empty() && axRole != "AXStaticText" ? name : description;
}

bool isLabelledControl(std::string_view axRole) {
  return listed(axRole, {"AXButton", "AXMenuButton", "AXCheckBox", "AXRadioButton", "AXTextField", "AXTextArea",
                         "AXPopUpButton", "AXComboBox", "AXIncrementor", "AXSlider", "AXLink", "AXMenuItem", "AXRow"});
}

bool hasUsefulAttributes(AtspiRole role) {
  return role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_PASSWORD_TEXT ||
         role == ATSPI_ROLE_COMBO_BOX || role == ATSPI_ROLE_SPIN_BUTTON || role == ATSPI_ROLE_LANDMARK;
}

Content contentOf(const Traits& traits, std::string_view axRole) {
  if (isNumberRole(traits.role)) return Content::number;
  if (isEditableBlock(traits)) return Content::text;
  if ((axRole == "AXStaticText" || axRole == "AXHeading") && traits.named) return Content::none;
  switch (traits.role) {
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
    case ATSPI_ROLE_CAPTION:
    case ATSPI_ROLE_HEADING:
    case ATSPI_ROLE_PARAGRAPH:
    case ATSPI_ROLE_TERMINAL:
      return Content::text;
    case ATSPI_ROLE_COMBO_BOX:
      return axRole == "AXComboBox" ? Content::text : Content::none;
    default:
      // The page's blocks that hold their own text, where read as text.
      return holdsOwnText(traits.role) && (axRole == "AXStaticText" || axRole == "AXTextField") ? Content::text
                                                                                                  : Content::none;
  }
}

bool isOn(const Traits& traits) {
  return traits.has(ATSPI_STATE_CHECKED) || traits.has(ATSPI_STATE_PRESSED) || traits.has(ATSPI_STATE_SELECTED);
}

const char* axActionOf(std::string_view name) {
  // Qt's own names are capitalised ("Press", "Toggle", "ShowMenu"); Java
  // names a drop-down's opening "togglePopup", as a Mac presses a pop-up
  // button to open it. GTK's localized names ("Click") are never asked.
  if (listed(name, {"click", "press", "activate", "toggle", "jump", "open", "check", "uncheck", "select", "Press",
                    "Toggle", "togglePopup"}))
    return "AXPress";
  if (listed(name, {"showMenu", "show_menu", "ShowMenu"})) return "AXShowMenu";
  return nullptr;
}

const char* titleBarSubroleOf(std::string_view name) {
  if (name == "Minimize") return "AXMinimizeButton";
  if (name == "Maximize" || name == "Restore") return "AXZoomButton";
  return "AXCloseButton";
}

}  // namespace vanu::platform::atspi
