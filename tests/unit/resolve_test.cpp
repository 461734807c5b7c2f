#include "act/resolve.h"

#include <gtest/gtest.h>

#include "support/harness.h"
#include "support/orders.h"

namespace vanu {
namespace {

using namespace std::chrono_literals;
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

// A path alone names what the window's last listing showed there: after a
// row is inserted above, the listed path holds another row's button, and
// an action by that path (however it is spelt) is refused; once read
// again, the path names the new row's button and acts.
TEST(Element, PathAloneMustStillNameWhatWasListed) {
  Harness h(test::ordersScenario());
  auto snapshot = [&] {
    return h.call({{"cmd", "snapshot"}, {"pid", test::ORDERS_PID}, {"windowId", test::ORDERS_WINDOW}});
  };
  auto refillAt = [](const json& reply, const std::string& context) {
    for (const json& e : reply["elements"])
      if (e.value("name", "") == "Refill" && e.value("context", "") == context) return e;
    return json();
  };
  auto clickByPath = [&](const std::string& path) {
    const json reply = h.call({{"cmd", "perform"}, {"pid", test::ORDERS_PID}, {"windowId", test::ORDERS_WINDOW},
                               {"action", "click"}, {"elementPath", path}});
    return reply.value("ok", false) ? std::string("ok") : reply.value("error", "");
  };
  const json listed = refillAt(snapshot(), "Lisinopril 10 mg");
  ASSERT_TRUE(listed.is_object());
  const std::string path = listed["path"];
  test::press(h, "add-order");
  h.clock.advance(1s);
  for (const std::string& spelt : {path, "0" + path, path + "."})
    EXPECT_EQ(clickByPath(spelt), "That element isn't on the screen any more.") << spelt;
  const json now = snapshot();
  json atPath;
  for (const json& e : now["elements"])
    if (e.value("path", "") == path) atPath = e;
  ASSERT_TRUE(atPath.is_object());
  EXPECT_EQ(atPath.value("context", ""), "Atorvastatin 20 mg") << "the inserted row's button stands there now";
  EXPECT_EQ(clickByPath(path), "ok");
}

}  // namespace
}  // namespace vanu
