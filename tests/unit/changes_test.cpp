/*
 * Checks what a snapshot reports as changed since the previous one of the same window: elements
 * added, removed, changed, left alone or given a new id. Two tests go through the snapshot command
 * on a simulated orders window, acting on it between calls, so the order of snapshots decides what
 * is compared. The last hands two small listings straight to changesBetween, where the matching
 * can be seen without a window.
 */
#include "snapshot/changes.h"

#include <gtest/gtest.h>

#include "support/harness.h"
#include "support/orders.h"

namespace vanu {
namespace {

using namespace std::chrono_literals;
using test::Harness;
using test::ORDERS_PID;
using test::ORDERS_WINDOW;
using test::press;
using test::setValue;

json snapshotOf(Harness& h, bool changes = true) {
  return h.call({{"cmd", "snapshot"}, {"pid", ORDERS_PID}, {"windowId", ORDERS_WINDOW}, {"changes", changes}});
}

// Gives the first element with that name; an empty context matches any. Nothing found gives null,
// which equals no real id, so the caller's comparison fails instead of the lookup throwing.
json idOf(const json& reply, const std::string& name, const std::string& context = "") {
  for (const json& e : reply["elements"])
    if (e.value("name", "") == name && (context.empty() || e.value("context", "") == context)) return e["id"];
  return nullptr;
}

// What happens to the orders window between two snapshots, and what the
// second one says changed. Every element not named stays unchanged, though
// a row inserted above or taken out moves the paths and ids of the rest.
TEST(Changes, TellWhatHappenedToTheWindow) {
  // Ids are known only once the second snapshot exists, so additions are given by name and context
  // and changes by a function of that reply. Removed elements are reported without an id and can
  // be written out. "Refill" needs its context, since the Metformin row has a button of the same
  // name.
  const struct {
    const char* what;
    std::function<void(Harness&)> act;
    std::vector<std::pair<const char*, const char*>> added;  // name, context
    json removed;
    std::function<json(const json&)> changed;  // given the second reply
  } cases[] = {
      {"a typed value",
       [](Harness& h) {
         setValue(h, "dose", "20 mg");
       },
       {},
       json::array(),
       [](const json& r) { return json::array({{{"id", idOf(r, "Dose")}, {"was", {{"value", ""}}}}}); }},
      {"a dialog shown later",
       [](Harness& h) {
         // The dialog does not come with the press itself; moving the harness's clock lets it
         // appear before the second snapshot without a real wait.
         press(h, "sign");
         h.clock.advance(800ms);
       },
       {{"Confirm signature", ""}, {"Go back", ""}},
       json::array(),
       [](const json&) { return json::array(); }},
      {"a removed row",
       [](Harness& h) { press(h, "discontinue"); },
       {},
       json::array({{{"role", "button"}, {"name", "Refill"}, {"path", "2.1.1"}, {"context", "Metformin 500 mg"}},
                    {{"role", "button"}, {"name", "Discontinue"}, {"path", "2.1.2"}, {"context", "Metformin 500 mg"}}}),
       [](const json&) { return json::array(); }},
      {"a row inserted above",
       [](Harness& h) { press(h, "add-order"); },
       {{"Refill", "Atorvastatin 20 mg"}},
       json::array(),
       [](const json&) { return json::array(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h(test::ordersScenario());
    const json first = snapshotOf(h);
    EXPECT_FALSE(first.contains("changes")) << "the first snapshot of a window has nothing to compare with";
    c.act(h);
    const json second = snapshotOf(h);
    ASSERT_TRUE(second.contains("changes")) << second.dump();
    const json& changes = second["changes"];
    json added = json::array();
    for (const auto& [name, context] : c.added) added.push_back(idOf(second, name, context));
    EXPECT_EQ(changes["added"], added);
    EXPECT_EQ(changes["removed"], c.removed);
    const json changed = c.changed(second);
    EXPECT_EQ(changes["changed"], changed);
    // The second listing splits into added, changed and unchanged. Removed elements are not in it,
    // so they are not subtracted.
    EXPECT_EQ(changes["unchanged"].get<size_t>(), second["elements"].size() - added.size() - changed.size());
    // Every element still there whose id moved says which it had.
    for (const auto& [now, was] : changes["renumbered"].items()) {
      // An entry maps the new id to the old one, and an id that stayed the same must not be
      // listed.
      EXPECT_NE(now, was.get<std::string>());
      // The number in an id is its place in the listing counted from 1, so "n4" is at index 3. The
      // old element's name and context must then lead to the new id in the second reply.
      const json& before = first["elements"][std::stoul(was.get<std::string>().substr(1)) - 1];
      EXPECT_EQ(idOf(second, before["name"], before.value("context", "")), now);
    }
  }
}

TEST(Changes, CountFromTheWindowsOwnLastListing) {
  Harness h(test::ordersScenario());
  snapshotOf(h);
  setValue(h, "dose", "20 mg");
  // Without changes asked, the snapshot still becomes the listing.
  EXPECT_FALSE(snapshotOf(h, false).contains("changes"));
  // The new dose was already in the snapshot just before this one. Had that one not been kept, the
  // comparison would reach back to the first and list the dose as changed.
  EXPECT_EQ(snapshotOf(h)["changes"]["changed"], json::array());
  // A release forgets it.
  h.call({{"cmd", "release"}, {"pid", ORDERS_PID}});
  // The key is left out altogether, not given as an empty report, although changes were asked for.
  EXPECT_FALSE(snapshotOf(h).contains("changes"));
}

TEST(Changes, MatchByIdentityBeforePlace) {
  auto element = [](const char* id, const char* role, const char* name, const char* path, json extra = json::object()) {
    json e = {{"id", id}, {"role", role}, {"name", name}, {"path", path}};
    e.update(extra);
    return e;
  };
  // Start became Stop in place; of two same-named buttons the second went;
  // a box was checked and a field disabled.
  const json before = {element("n1", "button", "Start", "0"), element("n2", "button", "Next", "1"),
                       element("n3", "button", "Next", "2"), element("n4", "checkbox", "Urgent", "3", {{"value", "off"}}),
                       element("n5", "textfield", "Dose", "4")};
  // Equal ids do not mean the same element: n3 was a "Next" button and is now the checkbox that
  // used to be n4. Pairing by id would report false changes here. Start and Stop share no name, so
  // their role and path 0 pair them.
  const json after = {element("n1", "button", "Stop", "0"), element("n2", "button", "Next", "1"),
                      element("n3", "checkbox", "Urgent", "3", {{"value", "on"}}),
                      element("n4", "textfield", "Dose", "4", {{"disabled", true}})};
  // Each change carries the new id and only the old values that differ. The field had no disabled
  // key before, which reads as false. Of the four elements left, three changed, so only the first
  // "Next" counts as unchanged.
  EXPECT_EQ(changesBetween(before, after),
            (json{{"added", json::array()},
                  {"removed", {{{"role", "button"}, {"name", "Next"}, {"path", "2"}}}},
                  {"changed",
                   {{{"id", "n1"}, {"was", {{"name", "Start"}}}},
                    {{"id", "n3"}, {"was", {{"value", "off"}}}},
                    {{"id", "n4"}, {"was", {{"disabled", false}}}}}},
                  {"unchanged", 1},
                  {"renumbered", {{"n3", "n4"}, {"n4", "n5"}}}}));
}

}  // namespace
}  // namespace vanu
