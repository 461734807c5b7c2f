// The agent-host commands through the real binary on the orders window, as
// an agent drives them over the line protocol: waitFor with the clock
// running for real, changes between snapshots, and a marked picture.
#include <unistd.h>

#include <chrono>
#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/orders.h"
#include "support/picture.h"
#include "support/process.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vanu::test::ORDERS_PID;
using vanu::test::ORDERS_WINDOW;

// The helper on the orders window; replies are matched to requests by id
// and kept with the moment they arrived.
class Agent {
 public:
  Agent() : helper_(vanu::test::spawnHelper({"--sim-desktop", "tests/data/orders.json"})) {}

  // Ids count up from 1 for each Agent. The call returns without reading a reply, so several
  // requests can be outstanding at once. The orders window's pid and number are filled in where
  // the request gives none, except that a screenshot gets no pid.
  int send(json request) {
    const int id = ++lastId_;
    request["id"] = id;
    if (!request.contains("pid") && request.value("cmd", "") != "screenshot") request["pid"] = ORDERS_PID;
    request["windowId"] = request.value("windowId", ORDERS_WINDOW);
    const std::string line = request.dump() + "\n";
    EXPECT_EQ(write(helper_.in, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    sent_[id] = Clock::now();
    return id;
  }
  // Reads whatever replies come, in any order, and files each under its own id, so waiting for one
  // request also collects the others' replies. After `limit` without the reply it returns an
  // object with only "missing", which has no "ok" and therefore fails the tests' checks for
  // success.
  json await(int id, std::chrono::seconds limit = 20s) {
    const auto deadline = Clock::now() + limit;
    while (!replies_.contains(id) && Clock::now() < deadline) {
      std::vector<std::string> lines;
      // Each read ends after 200 ms at the latest, or at the deadline if that is sooner, so that
      // the loop can look at both of its conditions again.
      vanu::test::readLines(helper_.out, buffer_, lines, 1, std::min(deadline, Clock::now() + 200ms));
      for (const std::string& line : lines) {
        const json message = json::parse(line);
        if (message.contains("id") && message["id"].is_number_integer()) {
          replies_[message["id"].get<int>()] = message;
          // The moment the line was read here, not when the helper wrote it: a reply that comes
          // while nobody awaits is stamped late.
          arrived_[message["id"].get<int>()] = Clock::now();
        }
      }
    }
    return replies_.contains(id) ? replies_[id] : json{{"missing", id}};
  }
  json ask(json request) { return await(send(std::move(request))); }
  // How long the reply took, from its request.
  std::chrono::milliseconds took(int id) {
    // Meaningful only once await has returned the reply: for an id without one, the lookup adds a
    // default time point and the difference says nothing.
    return std::chrono::duration_cast<std::chrono::milliseconds>(arrived_[id] - sent_[id]);
  }
  Clock::time_point arrived(int id) { return arrived_[id]; }

  // The first element with exactly this name, or a JSON null when there is none. Ids belong to the
  // snapshot they are taken from.
  json idOf(const json& snapshot, const std::string& name) {
    for (const json& e : snapshot["elements"])
      if (e.value("name", "") == name) return e["id"];
    return nullptr;
  }

 private:
  vanu::test::Child helper_;
  std::string buffer_;
  int lastId_ = 0;
  // Replies are not removed when handed out, so one collected during another request's await is
  // still there when its own turn comes.
  std::map<int, json> replies_;
  std::map<int, Clock::time_point> sent_, arrived_;
};

TEST(AgentLoop, WaitsForWhatAnActionShowsLaterWithoutHoldingUpOthers) {
  Agent agent;
  const json first = agent.ask({{"cmd", "snapshot"}});
  ASSERT_EQ(first.value("ok", false), true) << first.dump();
  // Taken before the click is sent, so the time measured below includes the click's own round
  // trip.
  const auto pressed = Clock::now();
  ASSERT_EQ(agent.ask({{"cmd", "perform"}, {"action", "click"}, {"elementId", agent.idOf(first, "Sign")}}).value("ok", false),
            true);
  const int waiting = agent.send({{"cmd", "waitFor"}, {"until", {{"name", "Confirm signature"}, {"role", "button"}}}});
  // Sent second but expected first: a helper that worked through its requests one after another
  // would answer it only after the wait.
  const int ping = agent.send({{"cmd", "ping"}});
  const json found = agent.await(waiting);
  ASSERT_EQ(found.value("ok", false), true) << found.dump();
  EXPECT_EQ(found["element"].value("name", ""), "Confirm signature");
  EXPECT_GE(agent.arrived(waiting) - pressed, 800ms) << "the dialog comes 800 ms after the press";
  EXPECT_LT(found.value("elapsedMs", 0), 3000);
  EXPECT_EQ(agent.await(ping).value("ok", false), true);
  EXPECT_LT(agent.arrived(ping), agent.arrived(waiting)) << "a ping is answered while the wait goes on";

  // Its id is the one to act on: confirming closes the window.
  ASSERT_EQ(agent.ask({{"cmd", "perform"}, {"action", "click"}, {"elementId", found["element"]["id"]}}).value("ok", false),
            true);
  EXPECT_EQ(agent.ask({{"cmd", "waitFor"}, {"until", {{"closed", true}}}}).value("ok", false), true);
}

TEST(AgentLoop, AWaitForWhatNeverComesEndsAtItsDeadline) {
  Agent agent;
  const int never = agent.send({{"cmd", "waitFor"}, {"until", {{"name", "Never there"}}}, {"timeoutMs", 1200}});
  // The text "soon" is refused by type before the combinations of conditions are checked, hence
  // this message. The request is the agent's second, so its id is 2, and the answer comes while
  // the first is still outstanding.
  const json refused = agent.ask({{"cmd", "waitFor"}, {"until", {{"closed", "soon"}}}});
  EXPECT_EQ(refused, (json{{"id", 2}, {"ok", false}, {"error", "closed must be true or false"}}));
  EXPECT_EQ(agent.await(never), (json{{"id", never}, {"ok", false}, {"error", "timeout"}}));
  // The pauses grow by half up to 500 ms. Leaving out the time the reads take, they fall at 0,
  // 100, 250, 475 and 812.5 ms; the next would be at 1312.5 and is pulled back to 1200, the
  // deadline.
  EXPECT_GE(agent.took(never), 1200ms);
  EXPECT_LT(agent.took(never), 4000ms);
}

TEST(AgentLoop, ChangesTellWhatEachActionDid) {
  Agent agent;
  json before = agent.ask({{"cmd", "snapshot"}, {"changes", true}});
  // The first snapshot has nothing earlier to be compared with, so the field is absent rather than
  // empty.
  EXPECT_FALSE(before.contains("changes"));
  auto snapshotAfter = [&](json action) {
    action["cmd"] = "perform";
    const json done = agent.ask(action);
    EXPECT_EQ(done.value("ok", false), true) << done.dump();
    // Replacing `before` makes each step's ids come from the newest snapshot, which matters once
    // rows have been renumbered.
    before = agent.ask({{"cmd", "snapshot"}, {"changes", true}});
    return before["changes"];
  };
  json changes = snapshotAfter({{"action", "type"}, {"elementId", agent.idOf(before, "Dose")}, {"text", "20 mg"}});
  // Here `before` is already the snapshot after typing. "was" carries the old value, empty, and
  // not the new "20 mg".
  EXPECT_EQ(changes["changed"], json::array({{{"id", agent.idOf(before, "Dose")}, {"was", {{"value", ""}}}}}));
  EXPECT_EQ(changes["added"], json::array());

  changes = snapshotAfter({{"action", "click"}, {"elementId", agent.idOf(before, "Discontinue")}});
  EXPECT_EQ(changes["removed"].size(), 2u) << changes.dump();
  EXPECT_EQ(changes["changed"], json::array());

  changes = snapshotAfter({{"action", "click"}, {"elementId", agent.idOf(before, "Add order")}});
  ASSERT_EQ(changes["added"].size(), 1u) << changes.dump();
  EXPECT_EQ(changes["removed"], json::array());
  EXPECT_EQ(changes["changed"], json::array()) << "the rows below the new one moved, and are the same";
  EXPECT_FALSE(changes["renumbered"].empty());

  // Not done through snapshotAfter, whose snapshot follows the action at once and could come
  // before the delayed dialog. The wait for "Go back" makes sure that the dialog is there when the
  // changes are asked for.
  ASSERT_EQ(agent.ask({{"cmd", "perform"}, {"action", "click"}, {"elementId", agent.idOf(before, "Sign")}}).value("ok", false),
            true);
  ASSERT_EQ(agent.ask({{"cmd", "waitFor"}, {"until", {{"name", "Go back"}}}}).value("ok", false), true);
  changes = agent.ask({{"cmd", "snapshot"}, {"changes", true}})["changes"];
  EXPECT_EQ(changes["added"].size(), 2u) << "the dialog's two buttons: " << changes.dump();
}

TEST(AgentLoop, AMarkedPictureNamesWhatItShows) {
  Agent agent;
  const json picture = agent.ask({{"cmd", "screenshot"}, {"marks", true}});
  // The reply holds the whole picture as text, so a failure prints only its first 300 characters.
  ASSERT_EQ(picture.value("ok", false), true) << picture.dump().substr(0, 300);
  const auto labels = vanu::test::readLabels(vanu::test::decodeJpeg(picture["jpeg"]));
  // The labels are read back from the decoded picture, so this compares what was drawn with what
  // the reply lists.
  ASSERT_EQ(labels.size(), picture["marks"].size());
  // The label on the Sign button (at 400, 500 in the window at 100, 100)
  // names the element a press then reaches.
  std::string sign;
  // The point 310, 415 lies 10 right of and 15 below the button's corner in the window (400 - 100
  // = 300, 500 - 100 = 400). A mark counts when it contains that point, edges included, and a
  // label's text equals its id; if several do, the last one stays.
  for (const auto& label : labels)
    for (const json& mark : picture["marks"])
      if (mark["id"] == label.text && mark["x"] <= 310 && mark["x"].get<int>() + mark["w"].get<int>() >= 310 &&
          mark["y"] <= 415 && mark["y"].get<int>() + mark["h"].get<int>() >= 415)
        sign = label.text;
  ASSERT_FALSE(sign.empty());
  ASSERT_EQ(agent.ask({{"cmd", "perform"}, {"action", "click"}, {"elementId", sign}}).value("ok", false), true);
  // With a title and no name, the wait ends as soon as the window's title contains this text.
  const json signing = agent.ask({{"cmd", "waitFor"}, {"until", {{"title", "(signing)"}}}});
  EXPECT_EQ(signing.value("ok", false), true) << signing.dump();
}

}  // namespace
