// The person's own keyboard and mouse on a real X11 desktop: the watch
// tells them from the helper's input, and a recording names the controls
// the person used without ever their characters.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/fixture.h"
#include "platform/x11/input.h"

namespace vanu {
namespace {

using nlohmann::json;
using test::RealDesktop;

// The person's own presses come from another client of the display (this
// test's own synthetic input, which the helper did not post); the helper's
// actions never count as the person's.
TEST_F(RealDesktop, WatchingAndRecordingThePerson) {
  const auto person = platform::x11::Input::open();
  ASSERT_TRUE(person);
  ASSERT_EQ(call({{"cmd", "permissions"}}).value("inputMonitoring", false), true);
  call({{"cmd", "focusApp"}, {"pid", form["pid"]}});
  const json snapshot = call({{"cmd", "snapshot"}, {"pid", form["pid"]}, {"windowId", form["windowId"]}});
  const json box = test::elementNamed(snapshot, "checkbox", "Medications reviewed");
  const json field = test::elementNamed(snapshot, "textfield", "Chief complaint");
  ASSERT_TRUE(box.is_object() && field.is_object()) << snapshot.dump();
  auto middle = [](const json& e) {
    return platform::Point{e["frame"]["x"].get<double>() + 8, e["frame"]["y"].get<double>() + e["frame"]["h"].get<double>() / 2};
  };
  auto personClicks = [&](platform::Point at) {
    person->move(at);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    person->button(1, true, 0);
    person->button(1, false, 0);
  };
  auto kinds = [](const std::vector<json>& events, const std::string& event) {
    std::vector<std::string> out;
    for (const json& e : events)
      if (e["event"] == event) out.push_back(e.value("kind", e["event"].get<std::string>()));
    return out;
  };

  ASSERT_EQ(call({{"cmd", "watch"}, {"on", true}}).value("ok", false), true);
  // The helper's own click and typing.
  call({{"cmd", "perform"}, {"pid", form["pid"]}, {"windowId", form["windowId"]}, {"action", "clickAt"},
                {"x", middle(box).x - form["bounds"]["x"].get<double>()},
                {"y", middle(box).y - form["bounds"]["y"].get<double>()}});
  call({{"cmd", "perform"}, {"pid", form["pid"]}, {"windowId", form["windowId"]}, {"action", "type"},
                {"elementId", field["id"]}, {"text", "ab"}});
  EXPECT_TRUE(kinds(session->events(std::chrono::milliseconds(500)), "person-input").empty());

  // The person's.
  call({{"cmd", "focusApp"}, {"pid", form["pid"]}});
  personClicks(middle(box));
  person->key(53, true, 0, 0);  // Escape
  person->key(53, false, 0, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::vector<json> watched = session->events(std::chrono::milliseconds(300));
  EXPECT_EQ(kinds(watched, "person-input"), (std::vector<std::string>{"mouse"}));
  EXPECT_EQ(kinds(watched, "escape").size(), 1u);
  for (const json& e : watched)
    if (e["event"] == "person-input") {
      EXPECT_EQ(e["pid"], form["pid"]) << e.dump();
    }
  call({{"cmd", "watch"}, {"on", false}});

  // Recording: the person's click and typing, never the characters.
  const size_t before = session->events().size();
  ASSERT_EQ(call({{"cmd", "record"}, {"on", true}, {"pid", form["pid"]}}).value("ok", false), true);
  personClicks(middle(box));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // An entry takes the focus from a click on its text, not on its border.
  personClicks({field["frame"]["x"].get<double>() + field["frame"]["w"].get<double>() / 2, middle(field).y});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  person->type(u"zq", 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  call({{"cmd", "record"}, {"on", false}});
  std::vector<json> recorded = session->events(std::chrono::milliseconds(300));
  recorded.erase(recorded.begin(), recorded.begin() + static_cast<long>(before));
  std::string all;
  for (const json& e : recorded) all += e.dump() + "\n";
  bool clickedBox = false, typedInField = false;
  for (const json& e : recorded) {
    if (e["event"] != "rec") continue;
    clickedBox = clickedBox || (e["kind"] == "click" && e["role"] == "checkbox" && e["name"] == "Medications reviewed");
    typedInField = typedInField || (e["kind"] == "type" && e["role"] == "textfield" && e["name"] == "Chief complaint");
  }
  EXPECT_TRUE(clickedBox) << all;
  EXPECT_TRUE(typedInField) << all;
  EXPECT_EQ(all.find('z'), std::string::npos) << all;
  EXPECT_EQ(all.find('q'), std::string::npos) << all;
}

}  // namespace
}  // namespace vanu
