#include <gtest/gtest.h>

#include "snapshot/walker.h"
#include "snapshot/context_lines.h"
#include "support/harness.h"

namespace vanu {
namespace {

using test::Harness;
using test::node;
using test::oneWindow;

// The context of each record after a walk of the window's children.
std::vector<json> contexts(const json& children) {
  Harness h(oneWindow(children));
  Walker walker(h.sim().accessibility(), platform::Rect::make(0, 0, 1000, 800));
  walker.walk(h.sim().element("win"), {}, 0, {});
  resolveContext(walker);
  std::vector<json> out;
  for (const json& e : walker.elements) out.push_back(e.value("context", json(nullptr)));
  return out;
}

json text(const std::string& value, double x, double y, double w = 80, double hgt = 20) {
  return node("AXStaticText", {x, y, w, hgt}, {{"value", value}});
}
json field(double x, double y, double w = 200, double hgt = 24, json extra = json::object()) {
  return node("AXTextField", {x, y, w, hgt}, extra);
}

TEST(ContextLines, TextsOnTheSameLineLeftToRight) {
  EXPECT_EQ(contexts({text("(mg)", 420, 102), field(200, 100), text("Dose", 100, 102), text("Above", 100, 60),
                      text("Below", 100, 140)}),
            std::vector<json>{"Dose (mg)"});
}

// Two columns side by side share their rows: the order form's fields take
// their words from their own form, never from the orders list beside it.
// An unlabelled box whose label stands above it in a wrapper of its own
// takes the wrapper's text instead.
TEST(ContextLines, ALineRunsAcrossTheElementsOwnRegion) {
  const json form = node("AXGroup", {20, 80, 440, 400},
                         {{"subrole", "AXLandmarkForm"},
                          {"children", {text("Dose", 30, 102), field(120, 100),
                                        node("AXGroup", {30, 150, 300, 60},
                                             {{"children", {text("Medication", 30, 150), field(30, 176)}}})}}});
  const json orders = node("AXList", {480, 80, 500, 400},
                           {{"children", {node("AXRow", {480, 96, 500, 30},
                                               {{"children", {text("Atorvastatin 20 mg tablet ACTIVE", 490, 100, 300),
                                                              node("AXButton", {800, 98, 80, 26}, {{"title", "Stop"}})}}}),
                                          text("Essential hypertension ACTIVE", 490, 178, 300)}}});
  // The row (listed too) falls back to its list's text.
  EXPECT_EQ(contexts({form, orders}), (std::vector<json>{"Dose", "Medication", "Essential hypertension ACTIVE",
                                                         "Atorvastatin 20 mg tablet ACTIVE"}));
}

TEST(ContextLines, OwnCaptionIsNeverContext) {
  // The caption lies inside the button's frame grown by one point.
  EXPECT_EQ(contexts({node("AXButton", {100, 100, 80, 24}, {{"children", {text("Save", 99, 101, 82, 22)}}}),
                      text("Row label", 10, 102)}),
            std::vector<json>{"Row label"});
}

TEST(ContextLines, MiddleMustLieWithinTheElementsEdges) {
  // Field spans y 100..124: a text whose middle is at 100 or 124 counts, at
  // 99 or 125 it does not.
  EXPECT_EQ(contexts({field(200, 100), text("top", 10, 90), text("bottom", 20, 114), text("out1", 30, 89),
                      text("out2", 40, 115)}),
            std::vector<json>{"top bottom"});
}

TEST(ContextLines, TallBlocksAreNotPartOfTheLine) {
  // 2.5 × 24 + 8 = 68 points: a block that tall spans the row but is no line.
  EXPECT_EQ(contexts({field(200, 100), text("block", 10, 80, 80, 68), text("short block", 20, 80, 80, 67.9)}),
            std::vector<json>{"short block"});
}

TEST(ContextLines, EqualLeftEdgesKeepWalkOrder) {
  EXPECT_EQ(contexts({text("first", 10, 100), text("second", 10, 104), field(200, 100)}),
            std::vector<json>{"first second"});
}

TEST(ContextLines, LongLineIsCleanedThenCut) {
  const std::string as(250, 'a'), bs(250, 'b');
  const std::vector<json> got = contexts({text(as, 10, 100), text(bs, 20, 100), field(600, 100)});
  EXPECT_EQ(got[0], std::string(140, 'a'));
}

TEST(ContextLines, AncestorFallback) {
  struct Case {
    const char* what;
    json children;
    json context;
  };
  const json group = node("AXGroup", {0, 300, 500, 100});
  auto inGroup = [&](json kids) {
    json g = group;
    g["children"] = std::move(kids);
    return json::array({g});
  };
  const std::vector<Case> cases = {
      {"a two-character line is no line", inGroup({text("ok", 10, 102), field(200, 100), text("Allergy history", 10, 350)}),
       "ok Allergy history"},
      {"the name is taken out", inGroup({node("AXButton", {200, 300, 80, 24}, {{"title", "Refill"}}),
                                         text("Refill", 0, 380), text("metformin", 100, 380)}),
       "metformin"},
      {"a nameless element keeps everything", inGroup({field(200, 300), text("Refill metformin", 0, 380)}),
       "Refill metformin"},
      {"141 characters: no context, farther ancestors not tried",
       json::array({node("AXGroup", {0, 0, 900, 700},
                         {{"children", {text("outer text", 0, 600), node("AXGroup", {0, 300, 500, 100},
                                                                          {{"children", {field(200, 300), text(std::string(141, 'x'), 0, 380)}}})}}})}),
       nullptr},
      {"140 characters is context", inGroup({field(200, 300), text(std::string(140, 'x'), 0, 380)}), std::string(140, 'x')},
      {"an ancestor too short passes to the next",
       json::array({node("AXGroup", {0, 0, 900, 700},
                         {{"children", {text("Vitals", 0, 600), node("AXGroup", {0, 300, 500, 100},
                                                                      {{"children", {field(200, 300), text("BP", 0, 380)}}})}}})}),
       "Vitals BP"},
  };
  for (const Case& c : cases) EXPECT_EQ(contexts(c.children)[0], c.context) << c.what;
}

TEST(ContextLines, RootElementWithoutLineHasNone) {
  Harness h(oneWindow({}, {{"role", "AXButton"}, {"title", "Root"}}));
  Walker walker(h.sim().accessibility(), platform::Rect::make(0, 0, 1000, 800));
  walker.walk(h.sim().element("win"), {}, 0, {});
  resolveContext(walker);
  ASSERT_EQ(walker.elements.size(), 1u);
  EXPECT_FALSE(walker.elements[0].contains("context"));
}

TEST(ContextLines, AtMostFiveAncestorsAreTried) {
  json inner = field(200, 300);
  json chain = json::array({inner});
  for (int i = 0; i < 6; ++i) chain = json::array({node("AXGroup", {0, 0, 10, 10}, {{"children", chain}})});
  // The text sits beside the sixth ancestor's subtree, out of reach.
  json root = json::array({text("far away", 0, 700), chain[0]});
  EXPECT_EQ(contexts(root)[0], nullptr);
}

}  // namespace
}  // namespace vanu
