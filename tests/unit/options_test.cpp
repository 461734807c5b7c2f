/*
 * Checks which labels are read as the options of a control. optionsOf puts the given children
 * under a pop-up button in a one-window scenario and runs options on that button, so each case is
 * just a tree of roles and fields. Labels are expected in tree order with duplicates kept,
 * whitespace tidied, at most 100 characters each and at most 30 in all.
 */
#include "snapshot/options.h"

#include <gtest/gtest.h>

#include "support/harness.h"

namespace vanu {
namespace {

using test::Harness;
using test::node;
using test::oneWindow;

std::vector<std::string> optionsOf(const json& controlChildren) {
  Harness h(oneWindow({node("AXPopUpButton", {0, 0, 100, 20}, {{"id", "control"}, {"children", controlChildren}})}));
  return options(h.sim().accessibility(), h.sim().element("control"));
}

// Items get no frame, so the labels must be found without any geometry.
json item(json fields) { return node("AXMenuItem", {}, fields); }

TEST(Options, ReadsMenusListsAndGroupsOneLevelDown) {
  // The value, then the description, stand in only for a title that is absent. An empty title ends
  // the search, which is why "Other" is not among the labels.
  EXPECT_EQ(optionsOf(json::array({node("AXMenu", {}, {{"children", {item({{"title", "New"}}), item({{"title", ""}}),
                                                         item({{"title", ""}, {"value", "Other"}}),
                                                         item({{"value", "From value"}}),
                                                         item({{"description", "From description"}}),
                                                         item({{"title", "New"}})}}})})),
            (std::vector<std::string>{"New", "From value", "From description", "New"}));
}

TEST(Options, DirectItemsAndOtherRoles) {
  // A list without entries counts as an entry itself and gives its title, even inside a group.
  EXPECT_EQ(optionsOf({item({{"title", "A"}}), node("AXStaticText", {}, {{"value", "B"}}),
                       node("AXTextField", {}, {{"title", "not an option"}}), node("AXButton", {}, {{"title", "nor this"}}),
                       node("AXGroup", {}, {{"children", {node("AXList", {}, {{"title", "Empty list"}})}}})}),
            (std::vector<std::string>{"A", "B", "Empty list"}));
}

// Containers that hold entries are looked through, whatever they are
// called, down to the entries: Java's list in a viewport in a scroll pane
// in the pop-up menu, each entry a label; GTK 4's rows, each holding its
// text in a label, in a list in its popover (whose boxes are named after
// their classes).
TEST(Options, EntriesBelowWrappers) {
  auto text = [](const char* value) { return node("AXStaticText", {}, {{"value", value}}); };
  // The button in the scroll bar must add nothing to the two labels.
  EXPECT_EQ(optionsOf(json::array({node("AXMenu", {}, {{"children", {node("AXScrollArea", {}, {{"children", {
                          node("AXGroup", {}, {{"children", {node("AXList", {}, {{"children", json::array({text("CVS"), text("Costco")})}})}}}),
                          node("AXScrollBar", {}, {{"children", {node("AXButton", {})}}})}}})}}})})),
            (std::vector<std::string>{"CVS", "Costco"}));
  auto row = [&](const char* value) {
    return node("AXRow", {}, {{"children", {node("AXGroup", {}, {{"children", {text(value), node("AXImage", {})}}})}}});
  };
  // The first CVS is the caption of the control's own button and isn't an option, so CVS is
  // expected once, from its row. The descriptions of the groups aren't labels either.
  EXPECT_EQ(optionsOf(json::array({node("AXButton", {}, {{"children", {text("CVS")}}}),
                                   node("AXGroup", {}, {{"description", "GtkPopover"}, {"children", {
                                       node("AXGroup", {}, {{"description", "GtkPopoverContent"}, {"children", {
                                           node("AXScrollArea", {}, {{"children", {
                                               node("AXList", {}, {{"children", {row("CVS"), row("Costco")}}})}}})}}})}}})})),
            (std::vector<std::string>{"CVS", "Costco"}));
}

// A list in a group gives its entries, never its own title as one more.
TEST(Options, AListInAGroupGivesItsEntries) {
  for (const char* entry : {"AXStaticText", "AXMenuItem"}) {
    // The list has both a title and entries, unlike the empty list above, whose title is used.
    json list = {{"role", "AXList"}, {"title", "Pharmacies"},
                 {"children", {{{"role", entry}, {"value", "CVS"}}, {{"role", entry}, {"value", "Costco"}}}}};
    EXPECT_EQ(optionsOf(json::array({{{"role", "AXGroup"}, {"children", json::array({list})}}})),
              (std::vector<std::string>{"CVS", "Costco"}))
        << entry;
  }
}

TEST(Options, LabelsAreTidiedAndCut) {
  // The line break and the space after it become one space; the cut at 100 adds no ellipsis.
  EXPECT_EQ(optionsOf({item({{"title", "two\n lines"}}), item({{"title", std::string(130, 'L')}})}),
            (std::vector<std::string>{"two lines", std::string(100, 'L')}));
}

TEST(Options, CappedAtThirtyWithoutReadingTheRest) {
  json items = json::array();
  for (int i = 0; i < 45; ++i) items.push_back(item({{"id", "item" + std::to_string(i)}, {"title", std::to_string(i)}}));
  Harness h(oneWindow({node("AXPopUpButton", {0, 0, 100, 20}, {{"id", "control"}, {"children", {node("AXMenu", {}, {{"children", items}})}}})}));
  const auto got = options(h.sim().accessibility(), h.sim().element("control"));
  ASSERT_EQ(got.size(), 30u);
  EXPECT_EQ(got.back(), "29");
  // Items count from 0, so item30 is the first past the cap. The space closes the id as it stands
  // in a log entry, such as "copyAttributeValue item30 AXTitle".
  for (const std::string& call : h.sim().calls()) EXPECT_EQ(call.find("item30 "), std::string::npos) << call;
  EXPECT_TRUE(optionsOf(json::array()).empty());
}

}  // namespace
}  // namespace vanu
