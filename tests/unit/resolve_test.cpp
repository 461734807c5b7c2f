#include "act/resolve.h"

#include <gtest/gtest.h>

#include "support/harness.h"

namespace vanu {
namespace {

using test::Harness;
using test::node;
using test::oneWindow;

// The window's tree: 0 "a" (children 0.0 "a0", 0.1 "a1" with five
// children), 1 "b", 2 "c".
json tree() {
  json fives = json::array();
  for (int i = 0; i < 5; ++i) fives.push_back(node("AXButton", {}, {{"id", "a1-" + std::to_string(i)}}));
  return oneWindow(json::array({node("AXGroup", {}, {{"id", "a"}, {"children", {node("AXButton", {}, {{"id", "a0"}}),
                                                                                 node("AXGroup", {}, {{"id", "a1"}, {"children", fives}})}}}),
                                node("AXButton", {}, {{"id", "b"}}), node("AXButton", {}, {{"id", "c"}})}));
}

TEST(Element, ByPath) {
  Harness h(tree());
  struct Case {
    std::string path;
    std::string found;  // "" for none
  };
  const std::vector<Case> cases = {
      {"", "win"},      {"...", "win"},    {"0.1", "a1"},     {"1..2", ""},      {".0.1.", "a1"},
      {"0..1", "a1"},   {"2", "c"},        {"+2", "c"},       {"02", "c"},       {"-1", ""},
      {"0.x", ""},      {"0.1.5", ""},     {"0.1.4", "a1-4"}, {"3", ""},         {" 1", ""},
      {"1 ", ""},       {"99999999999999999999", ""},
  };
  for (const Case& c : cases) {
    const auto e = element(*h.ctx, 10, 5, std::nullopt, c.path);
    EXPECT_EQ(e ? h.sim().idOf(*e) : "", c.found) << "path '" << c.path << "'";
  }
  EXPECT_FALSE(element(*h.ctx, 10, 5, std::nullopt, std::nullopt));
  EXPECT_FALSE(element(*h.ctx, 10, 99, std::nullopt, "0")) << "no such window";
}

TEST(Element, ByCachedId) {
  Harness h(tree());
  h.ctx->lastSnapshot[10]["n3"] = Cached{h.sim().element("b"), "1", {}};
  h.sim().clearCalls();
  EXPECT_EQ(element(*h.ctx, 10, 5, "n3", std::nullopt), h.sim().element("b"));
  EXPECT_EQ(element(*h.ctx, 10, 5, "n3", "1"), h.sim().element("b"));
  // A cached hit asks only whether its parents still hold it.
  for (const std::string& call : h.sim().calls())
    EXPECT_TRUE(call.find("AXParent") != std::string::npos || call.find("AXChildren") != std::string::npos ||
                call.find("AXWindows") != std::string::npos || call.find("AXRole") != std::string::npos)
        << call;
  // Another window of the same process: the cache is per process.
  EXPECT_EQ(element(*h.ctx, 10, 77, "n3", std::nullopt), h.sim().element("b"));
  // A different path: only the walk counts, with no fallback to the cache.
  EXPECT_EQ(element(*h.ctx, 10, 5, "n3", "2"), h.sim().element("c"));
  EXPECT_FALSE(element(*h.ctx, 10, 5, "n3", "9"));
  EXPECT_FALSE(element(*h.ctx, 10, 5, "n3", " 1")) << "paths compare exactly";
  // An unknown id, or another process's cache: found by the path.
  EXPECT_EQ(element(*h.ctx, 10, 5, "n4", "2"), h.sim().element("c"));
  EXPECT_FALSE(element(*h.ctx, 10, 5, "n4", std::nullopt));
  EXPECT_FALSE(element(*h.ctx, 11, 5, "n3", std::nullopt));
}

// A window on another desktop is found through its element id, so its
// application does not list it among its windows; its elements, read in it,
// are still its own.
TEST(Element, CachedInAWindowItsApplicationDoesNotList) {
  Harness h(json::parse(R"({"apps": [{"pid": 10}], "windows": [
    {"number": 5, "pid": 10, "bounds": [100, 100, 800, 600], "onScreen": false, "listedInApplication": false,
     "remoteId": 17,
     "ax": {"id": "far", "role": "AXWindow", "title": "Note", "frame": [100, 100, 800, 600], "children": [
       {"id": "close", "role": "AXButton", "title": "Close note", "frame": [120, 120, 100, 30], "actions": ["AXPress"]}]}}]})"));
  const json snapshot = h.call({{"cmd", "snapshot"}, {"pid", 10}, {"windowId", 5}});
  ASSERT_EQ(snapshot.value("ok", false), true) << snapshot.dump();
  ASSERT_EQ(snapshot["elements"][0]["name"], "Close note");
  EXPECT_EQ(element(*h.ctx, 10, 5, "n1", std::nullopt), h.sim().element("close"));
  const json pressed = h.call({{"cmd", "perform"}, {"pid", 10}, {"windowId", 5}, {"action", "click"}, {"elementId", "n1"}});
  EXPECT_EQ(pressed.value("ok", false), true) << pressed.dump();
}

}  // namespace
}  // namespace vanu
