/*
 * Checks the walker, which goes through a window's accessibility tree once and gathers records of
 * its controls, its visible texts, the text below each node and a reference from each id to its
 * path. Each test describes a window as JSON, walks it from the root and inspects what was
 * gathered. They cover how names and values are chosen, what is withheld for password fields,
 * which nodes are not entered, and the limits on records, depth, nodes and text. Some also search
 * the log of simulated calls, to prove that a node was not even read.
 */
#include "snapshot/walker.h"

#include <set>

#include <gtest/gtest.h>

#include "support/harness.h"

namespace vanu {
namespace {

using test::Harness;
using test::node;
using test::oneWindow;

struct Walked {
  // The harness is declared before the walker because members are built in that order and the
  // walker takes the harness's accessibility interface. The walk runs in the constructor, so the
  // results are ready at once.
  explicit Walked(const json& scenario, platform::Rect clip = platform::Rect::make(0, 0, 1000, 800))
      : h(scenario), walker(h.sim().accessibility(), clip) {
    walker.walk(h.sim().element("win"), {}, 0, {});
  }
  Harness h;
  Walker walker;
};

json button(const std::string& title, double x = 10, double y = 10) {
  return node("AXButton", {x, y, 80, 24}, {{"title", title}});
}
// A static text gets its text as a value, a button as a title. The default frame has an area,
// without which the text would not be listed.
json text(const std::string& value, double x = 10, double y = 10, double w = 80, double hgt = 20) {
  return node("AXStaticText", {x, y, w, hgt}, {{"value", value}});
}

TEST(Walker, RecordsWithIdsPathsAndFields) {
  Walked w(oneWindow(json::parse(R"([
    {"role": "AXGroup", "children": [
      {"role": "AXButton", "title": "  Save\n note ", "frame": [10.5, 20, 80, 24]},
      {"role": "AXTextField", "value": "", "frame": [100, 20, 200, 24], "enabled": false},
      {"role": "AXTextField", "frame": [100, 60, 200, 24], "placeholder": "Search"},
      {"role": "AXCheckBox", "title": "A", "value": 1, "frame": [10, 100, 20, 20]},
      {"role": "AXCheckBox", "title": "B", "value": {"double": 0.0}, "frame": [40, 100, 20, 20]},
      {"role": "AXCheckBox", "title": "C", "value": "1", "frame": [70, 100, 20, 20]},
      {"role": "AXRadioButton", "title": "D", "value": 2, "frame": [100, 100, 20, 20], "enabled": true},
      {"role": "AXButton", "title": "Far", "frame": [2000, 2000, 50, 20]}
    ]}])")));
  const auto& e = w.walker.elements;
  // The group has no record of its own, but the button far outside the clip has one.
  ASSERT_EQ(e.size(), 8u);
  // White space in the name is tidied, and the x of 10.5 is rounded to 11. The path counts
  // children from 0, starting below the window: first child, then its first child.
  EXPECT_EQ(e[0], json::parse(R"({"id": "n1", "role": "button", "name": "Save note", "path": "0.0",
                                  "frame": {"x": 11, "y": 20, "w": 80, "h": 24}})"));
  EXPECT_EQ(e[1]["value"], "");
  EXPECT_EQ(e[1]["disabled"], true);
  EXPECT_FALSE(e[2].contains("value")) << "no value, no key";
  EXPECT_EQ(e[2]["name"], "Search");
  // A check box turns any number into on or off: 1 and 2 are on, 0.0 is off. The text "1" is no
  // number and gives no value at all.
  EXPECT_EQ(e[3]["value"], "on");
  EXPECT_EQ(e[4]["value"], "off");
  EXPECT_FALSE(e[5].contains("value")) << "a checkbox's text value is not shown";
  EXPECT_EQ(e[6]["value"], "on");
  EXPECT_FALSE(e[6].contains("disabled"));
  // The button at (2000, 2000) lies outside the 1000 by 800 clip. The key is there only when it is
  // true, as with "disabled".
  EXPECT_EQ(e[7]["offscreen"], true);
  EXPECT_FALSE(e[0].contains("offscreen"));
  for (size_t i = 0; i < e.size(); ++i) {
    EXPECT_EQ(e[i]["id"], "n" + std::to_string(i + 1));
    // Records and references must agree, since an action given an id is resolved through this
    // path.
    EXPECT_EQ(w.walker.refs.at(e[i]["id"]).path, e[i]["path"].get<std::string>());
  }
  // The window, the group and the eight controls.
  EXPECT_EQ(w.walker.nodes, 10);
}

TEST(Walker, TextValuesKeepWhiteSpaceAndAreCut) {
  const std::string longValue = "  two  spaces " + std::string(300, 'v');
  Walked w(oneWindow({node("AXTextArea", {0, 0, 100, 100}, {{"value", longValue}}),
                      node("AXPopUpButton", {0, 200, 100, 20}, {{"value", {{"attributed", "Chosen"}}}})}));
  // Unlike a name, a value is not tidied, because its spaces may matter. The first 14 characters
  // are the words and their spaces, so 186 of the 300 letters remain.
  EXPECT_EQ(w.walker.elements[0]["value"], longValue.substr(0, 200));
  EXPECT_EQ(w.walker.elements[1]["value"], "Chosen");
}

TEST(Walker, PasswordFieldsGiveNothing) {
  // A password field can be marked by its subrole or by its role, and both kinds are here, one of
  // them with a text below it.
  Walked w(oneWindow({node("AXTextField", {0, 0, 100, 20}, {{"subrole", "AXSecureTextField"}, {"value", "hunter2"},
                                                            {"children", {text("secret-inside")}}}),
                      node("AXSecureTextField", {0, 40, 100, 20}, {{"title", "PIN"}}),
                      node("AXGroup", {0, 80, 400, 40},
                           {{"children", {text("Visible", 0, 80), node("AXSecureTextField", {100, 80, 80, 20},
                                                                       {{"value", "1234"}})}}}),
                      button("", 0, 200)}));
  // The one record is the button without a title at the end; neither the fields nor their titles
  // are listed.
  EXPECT_EQ(w.walker.elements.size(), 1u);
  EXPECT_EQ(w.walker.texts, std::vector<std::string>{"Visible"});
  for (const std::string& t : w.walker.nodeText) {
    EXPECT_EQ(t.find("secret"), std::string::npos);
    EXPECT_EQ(t.find("1234"), std::string::npos);
  }
  // Visited and counted, but nothing below them: root, two fields, the
  // group, its text, its field, the button.
  EXPECT_EQ(w.walker.nodes, 7);
  // The child's id appears in no call, so it was never fetched, not merely dropped afterwards.
  for (const std::string& call : w.h.sim().calls()) EXPECT_EQ(call.find("secret-inside"), std::string::npos) << call;
}

TEST(Walker, SmallOrFramelessControlsGetNoRecordButTheirChildrenCan) {
  // A width of 1.9 is too small, while 2 by 2 is just enough. The tiny button still counts in the
  // path of the button inside it, which is "0.0".
  Walked w(oneWindow({node("AXButton", {0, 0, 1.9, 50}, {{"title", "tiny"}, {"children", {button("inner")}}}),
                      node("AXButton", {}, {{"title", "frameless"}}),
                      node("AXButton", {0, 0, 2, 2}, {{"title", "just"}})}));
  ASSERT_EQ(w.walker.elements.size(), 2u);
  EXPECT_EQ(w.walker.elements[0]["name"], "inner");
  EXPECT_EQ(w.walker.elements[0]["path"], "0.0");
  EXPECT_EQ(w.walker.elements[1]["name"], "just");
}

TEST(Walker, NamesFromTitleDescriptionTitleElementPlaceholderThenSubtree) {
  Walked w(oneWindow(json::parse(R"([
    {"id": "label", "role": "AXStaticText", "value": "Dose", "frame": [0, 0, 40, 20]},
    {"id": "empty-label", "role": "AXStaticText", "value": "", "title": "ignored", "frame": [0, 0, 40, 20]},
    {"role": "AXTextField", "description": "Described", "placeholder": "P", "frame": [50, 0, 80, 20]},
    {"role": "AXTextField", "titleElement": "label", "placeholder": "P", "frame": [50, 30, 80, 20]},
    {"role": "AXTextField", "titleElement": "empty-label", "placeholder": "Placeholder", "frame": [50, 60, 80, 20]},
    {"role": "AXButton", "frame": [0, 100, 200, 30], "children": [
       {"role": "AXStaticText", "value": "Refill", "frame": [0, 100, 50, 20]},
       {"role": "AXGroup", "children": [{"role": "AXStaticText", "value": "Request", "frame": [60, 100, 50, 20]}]}]},
    {"role": "AXButton", "frame": [0, 140, 200, 30]}
  ])")));
  const auto& e = w.walker.elements;
  ASSERT_EQ(e.size(), 5u);
  EXPECT_EQ(e[0]["name"], "Described");
  EXPECT_EQ(e[1]["name"], "Dose");
  // The label's empty value is taken as it stands, so its title "ignored" is not tried; the name
  // then falls to the field's own placeholder.
  EXPECT_EQ(e[2]["name"], "Placeholder") << "an empty label value still counts, then the placeholder";
  EXPECT_EQ(e[3]["name"], "Refill Request");
  EXPECT_EQ(e[4]["name"], "");
  // The context entry has the same index as its record, so index 3 is the button named from its
  // children.
  EXPECT_EQ(w.walker.pendingContext[3].name, "Refill Request");
}

TEST(Walker, SubtreeNameIsCutTo120Characters) {
  json texts = json::array();
  // Ten texts of 30 characters joined by spaces would make 309, well over the limit. The frames
  // lie side by side, 5 wide each.
  for (int i = 0; i < 10; ++i) texts.push_back(text(std::string(30, static_cast<char>('a' + i)), i * 5.0, 0, 5, 20));
  Walked w(oneWindow({node("AXButton", {0, 0, 100, 30}, {{"children", texts}})}));
  const std::string name = w.walker.elements[0]["name"];
  EXPECT_EQ(name.size(), 120u);
  EXPECT_EQ(name.substr(0, 32), std::string(30, 'a') + " b");
}

TEST(Walker, SubtreeTextStopsGrowingAt400Characters) {
  // Children of 150 characters: after three (452 characters) nothing more
  // is added; a text of 399 still takes one more.
  json kids = json::array();
  for (int i = 0; i < 5; ++i) kids.push_back(text(std::string(150, static_cast<char>('a' + i)), 0, i * 20.0));
  Walked w(oneWindow({node("AXGroup", {0, 0, 500, 500}, {{"children", kids}})}));
  // nodeText has one entry for each visited node in the order visited: index 0 is the window,
  // index 1 the group. Two texts make 301 characters, still under 400, so a third goes in; at 452
  // the growth stops. The limit decides whether to add and cuts nothing.
  EXPECT_EQ(w.walker.nodeText[1].size(), 150u * 3 + 2);
  // 300, a space and 98 make 399, so "z" is still added. That makes 401, and "w" is left out.
  Walked w2(oneWindow({node("AXGroup", {0, 0, 500, 500},
                            {{"children", {text(std::string(300, 'x')), text(std::string(98, 'y')), text("z"), text("w")}}})}));
  EXPECT_EQ(w2.walker.nodeText[1], std::string(300, 'x') + " " + std::string(98, 'y') + " z");
}

TEST(Walker, StaticTextsNeedAnAreaForTextsAndLines) {
  Walked w(oneWindow({node("AXGroup", {0, 0, 500, 500},
                           {{"children", {text("zero width", 0, 0, 0, 20), node("AXStaticText", {}, {{"value", "no frame"}}),
                                          text("outside", 5000, 5000), text("fine")}}})}));
  // The clip plays no part here: the text at (5000, 5000) is listed, while the one of zero width
  // is not.
  EXPECT_EQ(w.walker.texts, (std::vector<std::string>{"outside", "fine"}));
  EXPECT_EQ(w.walker.lineTexts.size(), 2u);
  // A text with no place at all is not shown (a notebook page behind
  // another): it names nothing and gives no context.
  EXPECT_EQ(w.walker.nodeText[1], "zero width outside fine");
}

TEST(Walker, StaticTextSourcesAndLimit) {
  // An empty value ends the search, so the title "not used" stays out. A number is no text, so the
  // third node falls back to its description. With both a title and a description, the title wins.
  // The last text is cut from 350 characters to 300.
  Walked w(oneWindow({node("AXStaticText", {0, 0, 10, 10}, {{"value", ""}, {"title", "not used"}}),
                      node("AXStaticText", {0, 0, 10, 10}, {{"title", "From title"}, {"description", "no"}}),
                      node("AXStaticText", {0, 0, 10, 10}, {{"value", 3}, {"description", "From description"}}),
                      node("AXStaticText", {0, 0, 10, 10}, {{"value", std::string(350, 'q')}})}));
  EXPECT_EQ(w.walker.texts,
            (std::vector<std::string>{"From title", "From description", std::string(300, 'q')}));
}

TEST(Walker, Limits) {
  // Records: only 250; texts still collected.
  json many = json::array();
  for (int i = 0; i < 260; ++i) many.push_back(button("b" + std::to_string(i), i, 0));
  many.push_back(text("after"));
  Walked records(oneWindow(many));
  EXPECT_EQ(records.walker.elements.size(), 250u);
  EXPECT_EQ(records.walker.elements.back()["id"], "n250");
  EXPECT_EQ(records.walker.texts.back(), "after");

  // Depth: a chain of groups with a button at depth 60 and one at 61.
  auto chain = [](int depth) {
    // The window is depth 0, so the button needs depth - 1 groups above it to sit at the depth
    // asked for.
    json inner = button("deep");
    for (int d = depth - 1; d >= 1; --d) inner = node("AXGroup", {0, 0, 10, 10}, {{"children", {inner}}});
    return inner;
  };
  EXPECT_EQ(Walked(oneWindow({chain(60)})).walker.elements.size(), 1u);
  EXPECT_EQ(Walked(oneWindow({chain(61)})).walker.elements.size(), 0u);

  // Nodes: 8000 visited at most.
  json flat = json::array();
  // More groups than may be visited; the window itself is one of the 8000.
  for (int i = 0; i < 8100; ++i) flat.push_back(node("AXGroup", {0, 0, 1, 1}));
  Walked nodes(oneWindow(flat));
  EXPECT_EQ(nodes.walker.nodes, 8000);

  // Texts: added while textLen is at most 5999. Nineteen of 300 characters
  // and one of 279 make 5999 exactly, so one more goes in, and then no more.
  // Line texts: up to 3000.
  json texts = json::array();
  // Each text adds its length plus one to textLen: 19 times 301 and once 280 make 5999. One "t"
  // then adds 2, which gives 21 texts and 6001.
  for (int i = 0; i < 19; ++i) texts.push_back(text(std::string(300, 'x')));
  texts.push_back(text(std::string(279, 'y')));
  for (int i = 0; i < 3000; ++i) texts.push_back(text("t"));
  Walked t(oneWindow(texts));
  EXPECT_EQ(t.walker.texts.size(), 21u);
  EXPECT_EQ(t.walker.textLen, 6001);
  // The line texts have a limit of their own and go on after the texts have stopped: 3020 were
  // offered.
  EXPECT_EQ(t.walker.lineTexts.size(), 3000u);
}

// Once the records are spent, the parts the application says lie out of
// view are passed over unread, and what the window shows is still listed:
// 300 rows of four buttons, rows 140-159 on screen.
TEST(Walker, PartsOutOfViewArePassedOverOnceTheRecordsAreSpent) {
  json rows = json::array();
  for (int r = 0; r < 300; ++r) {
    // Row 140 starts at y 0 and row 159 at 760, so these twenty rows fill the 800 high clip
    // exactly.
    const double y = (r - 140) * 40.0;
    json row = node("AXGroup", {0, y, 900, 40}, {{"id", "row" + std::to_string(r)}, {"outOfView", r < 140 || r >= 160}});
    for (int b = 0; b < 4; ++b)
      row["children"].push_back(
          node("AXButton", {10 + b * 100.0, y + 5, 80, 30}, {{"id", "b" + std::to_string(r) + "." + std::to_string(b)},
                                                              {"title", "Refill " + std::to_string(r) + "." + std::to_string(b)}}));
    rows.push_back(row);
  }
  Walked w(oneWindow(rows));
  const auto& e = w.walker.elements;
  // 140 rows with 560 buttons come before the first visible one, yet the visible 80 must still
  // find a place among the 250 records.
  ASSERT_EQ(e.size(), 250u);
  EXPECT_TRUE(w.walker.passedOver);
  std::set<std::string> listed;
  // Names are gathered in a set because only their presence matters here, not their position in
  // the list.
  for (const json& x : e) listed.insert(x["name"].get<std::string>());
  for (int r = 140; r < 160; ++r)
    for (int b = 0; b < 4; ++b) EXPECT_TRUE(listed.count("Refill " + std::to_string(r) + "." + std::to_string(b))) << r;
  // The first rows filled the records in reading order; below a row passed
  // over (the 100th, the last) nothing was read.
  EXPECT_TRUE(listed.count("Refill 0.0"));
  for (const std::string& call : w.h.sim().calls()) {
    // The space before and the dot after the number keep the search to this one row; "b100" alone
    // could match a longer id.
    EXPECT_EQ(call.find(" b100."), std::string::npos) << call;
    EXPECT_EQ(call.find(" b299."), std::string::npos) << call;
  }
  // A row that says nothing of its place is read as before.
  rows[100].erase("outOfView");
  Walked unsaid(oneWindow(rows));
  bool read = false;
  for (const std::string& call : unsaid.h.sim().calls()) read = read || call.find(" b100.0") != std::string::npos;
  EXPECT_TRUE(read);
}

// A text whose value holds its children's text (a paragraph read with its
// inline children in place) is read once; the controls inside are listed.
TEST(Walker, TextHoldingItsChildrenIsReadOnce) {
  json paragraph = text("Last visit 2026-11-02, see the notes for details.", 10, 10, 400, 20);
  paragraph["children"] = {text("2026-11-02", 80, 10), node("AXLink", {150, 10, 60, 20}, {{"title", "the notes"}})};
  Walked w(oneWindow({paragraph, text("Draft", 10, 40)}));
  // The date is not listed a second time, although it is a text of its own below the paragraph.
  // "Draft" shows that the walk goes on with the next sibling.
  EXPECT_EQ(w.walker.texts, (std::vector<std::string>{"Last visit 2026-11-02, see the notes for details.", "Draft"}));
  ASSERT_EQ(w.walker.elements.size(), 1u);
  // The link's words are in the paragraph's text too, but a control has to keep its record so that
  // it can be acted on.
  EXPECT_EQ(w.walker.elements[0]["name"], "the notes");
}

TEST(Walker, PopUpButtonsAndMenusAreNotEntered) {
  Walked w(oneWindow(json::parse(R"([
    {"role": "AXPopUpButton", "frame": [0, 0, 100, 20], "children": [
      {"role": "AXMenu", "children": [{"role": "AXMenuItem", "title": "One", "frame": [0, 20, 100, 20]}]}]},
    {"role": "AXMenu", "frame": [0, 50, 100, 100], "children": [{"role": "AXMenuItem", "title": "Two", "frame": [0, 50, 100, 20]}]}
  ])")));
  ASSERT_EQ(w.walker.elements.size(), 1u);
  // The pop-up's choices are read for its record without visiting the menu as nodes: only the
  // window, the pop-up and the second menu are counted. "Two" gets no record.
  EXPECT_EQ(w.walker.elements[0]["options"], json({"One"}));
  EXPECT_EQ(w.walker.nodes, 3);
}

TEST(Walker, UnreadableNodeEndsItsBranch) {
  Harness h(oneWindow({button("x")}));
  Walker walker(h.sim().accessibility(), platform::Rect::make(0, 0, 10, 10));
  // A default element names nothing, so its attributes cannot be read. The node is still counted
  // and gets an empty nodeText entry, which keeps one entry for each node.
  EXPECT_EQ(walker.walk(platform::Element(), {}, 0, {}), "");
  EXPECT_EQ(walker.nodes, 1);
  EXPECT_EQ(walker.nodeText, std::vector<std::string>{""});
}

}  // namespace
}  // namespace vanu
