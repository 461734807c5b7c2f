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

json item(json fields) { return node("AXMenuItem", {}, fields); }

TEST(Options, ReadsMenusListsAndGroupsOneLevelDown) {
  EXPECT_EQ(optionsOf(json::array({node("AXMenu", {}, {{"children", {item({{"title", "New"}}), item({{"title", ""}}),
                                                         item({{"title", ""}, {"value", "Other"}}),
                                                         item({{"value", "From value"}}),
                                                         item({{"description", "From description"}}),
                                                         item({{"title", "New"}})}}})})),
            (std::vector<std::string>{"New", "From value", "From description", "New"}));
}

TEST(Options, DirectItemsAndOtherRoles) {
  EXPECT_EQ(optionsOf({item({{"title", "A"}}), node("AXStaticText", {}, {{"value", "B"}}),
                       node("AXTextField", {}, {{"title", "not an option"}}), node("AXButton", {}, {{"title", "nor this"}}),
                       node("AXGroup", {}, {{"children", {node("AXList", {}, {{"title", "Nested list"},
                                                                              {"children", {item({{"title", "deep"}})}}})}}})}),
            (std::vector<std::string>{"A", "B", "Nested list"}));
}

TEST(Options, LabelsAreTidiedAndCut) {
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
  for (const std::string& call : h.sim().calls()) EXPECT_EQ(call.find("item30 "), std::string::npos) << call;
  EXPECT_TRUE(optionsOf(json::array()).empty());
}

}  // namespace
}  // namespace vanu
