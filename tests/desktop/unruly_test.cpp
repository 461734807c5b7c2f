// Applications that misbehave on purpose (tests/fixtures/unruly_app.cpp,
// one way at a time) beside a well-behaved one: whatever the application
// does, every request of the helper answers within its deadline, ping
// answers all along, the helper's memory stays bounded, and the next
// snapshot of the widget factory is whole.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/session.h"
#include "support/process.h"

namespace vanu {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The helper's deadline per request, with room for writing the reply on a
// loaded machine.
constexpr auto WITHIN = 11500ms;

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer keeps freed memory in quarantine and maps its shadow:
// the resident size says nothing of the helper's own.
constexpr bool MEASURES_MEMORY = false;
#else
constexpr bool MEASURES_MEMORY = true;
#endif
constexpr long MAX_PEAK_KIB = 300 * 1024;

// One helper answering requests sent from several threads at once; each
// reply is kept with the time it took.
class Pipeline {
 public:
  Pipeline() : helper_(test::spawnHelper({})), reader_([this] { readReplies(); }) {}
  ~Pipeline() {
    helper_.closeInput();
    stopping_ = true;
    reader_.join();
  }

  int send(json request) {
    std::lock_guard lock(mutex_);
    const int id = ++next_;
    request["id"] = id;
    sent_[id] = Clock::now();
    const std::string line = request.dump() + "\n";
    if (write(helper_.in, line.data(), line.size()) != static_cast<ssize_t>(line.size())) sent_.erase(id);
    return id;
  }
  // The reply to `id`, waited for until `deadline`.
  std::optional<json> await(int id, Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, deadline, [&] { return replies_.count(id) != 0; });
    if (!replies_.count(id)) return std::nullopt;
    return replies_[id];
  }
  // A request and the time its reply took, or none within WITHIN.
  std::pair<std::optional<json>, Clock::duration> call(json request) {
    const auto start = Clock::now();
    const int id = send(std::move(request));
    auto reply = await(id, start + 20s);
    return {reply, Clock::now() - start};
  }
  Clock::duration latency(int id) {
    std::lock_guard lock(mutex_);
    return took_.count(id) ? took_[id] : Clock::duration::max();
  }
  long peakKiB() const {
    std::ifstream status("/proc/" + std::to_string(helper_.pid) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
  }

 private:
  void readReplies() {
    std::string buffer;
    std::vector<std::string> lines;
    for (;;) {
      const size_t before = lines.size();
      test::readLines(helper_.out, buffer, lines, before + 1, Clock::now() + 200ms);
      if (lines.size() == before) {
        if (stopping_) return;
        continue;
      }
      std::lock_guard lock(mutex_);
      for (size_t i = before; i < lines.size(); ++i) {
        const json reply = json::parse(lines[i], nullptr, false);
        if (!reply.is_object() || !reply.contains("id") || !reply["id"].is_number_integer()) continue;
        const int id = reply["id"];
        replies_[id] = reply;
        if (sent_.count(id)) took_[id] = Clock::now() - sent_[id];
      }
      changed_.notify_all();
    }
  }
  test::Child helper_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  int next_ = 0;
  std::map<int, Clock::time_point> sent_;
  std::map<int, json> replies_;
  std::map<int, Clock::duration> took_;
  std::thread reader_;
};

// ping every 200 ms for as long as it lives.
class Pinger {
 public:
  explicit Pinger(Pipeline& pipeline)
      : pipeline_(pipeline), thread_([this] {
          while (!stop_) {
            const int id = pipeline_.send({{"cmd", "ping"}});
            std::lock_guard lock(mutex_);
            ids_.push_back(id);
            std::this_thread::sleep_for(200ms);
          }
        }) {}
  ~Pinger() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Every ping answered, the slowest within WITHIN.
  ::testing::AssertionResult allAnswered() {
    stop();
    const auto deadline = Clock::now() + WITHIN;
    Clock::duration slowest{};
    for (const int id : ids_) {
      if (!pipeline_.await(id, deadline)) return ::testing::AssertionFailure() << "ping " << id << " unanswered";
      slowest = std::max(slowest, pipeline_.latency(id));
    }
    if (slowest > WITHIN)
      return ::testing::AssertionFailure()
             << "a ping took " << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count() << " ms";
    return ::testing::AssertionSuccess() << ids_.size() << " pings";
  }

 private:
  Pipeline& pipeline_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<int> ids_;
  std::thread thread_;
};

// A way to misbehave, and what the helper still gets done.
struct Unruly {
  const char* mode;
  // The window's own controls are read, and a press and a typed text
  // reach the application.
  bool served = false;
  // The snapshot answers an error: the application is gone.
  bool gone = false;
};

// The window of `pid` once listed on screen.
json windowOf(Pipeline& helper, pid_t pid) {
  const auto deadline = Clock::now() + 20s;
  while (Clock::now() < deadline) {
    const auto [reply, took] = helper.call({{"cmd", "listWindows"}});
    EXPECT_LT(took, WITHIN) << "listWindows";
    if (!reply) return nullptr;
    for (const json& w : reply->value("windows", json::array()))
      if (w.value("pid", 0) == pid && w.value("onScreen", false)) return w;
    std::this_thread::sleep_for(200ms);
  }
  return nullptr;
}

// The fixture application in `mode`, with its first line read into
// `lines` ("ready" once it started).
test::Child startUnruly(const std::string& mode, std::string& buffer, std::vector<std::string>& lines) {
  test::Child app = test::spawnProgram(VANU_UNRULY_APP, {"unruly_app", mode});
  test::readLines(app.out, buffer, lines, 1, Clock::now() + 20s);
  return app;
}

class UnrulyApplications : public ::testing::TestWithParam<Unruly> {
 protected:
  static void SetUpTestSuite() { factory_ = test::spawnProgram("gtk3-widget-factory", {"gtk3-widget-factory"}); }
  static void TearDownTestSuite() { factory_ = {}; }

  inline static test::Child factory_;
};

// The element of a snapshot with this name, or null.
json named(const std::optional<json>& snapshot, const std::string& name) {
  if (snapshot)
    for (const json& e : snapshot->value("elements", json::array()))
      if (e.value("name", "") == name) return e;
  return nullptr;
}

TEST_P(UnrulyApplications, EveryRequestAnswersInTime) {
  const std::string mode = GetParam().mode;
  std::string appBuffer;
  std::vector<std::string> appLines;
  test::Child app = startUnruly(mode, appBuffer, appLines);
  ASSERT_FALSE(appLines.empty()) << "the fixture application did not start";
  ASSERT_EQ(appLines[0], "ready");

  Pipeline helper;
  ASSERT_TRUE(helper.call({{"cmd", "ping"}}).first) << "the helper started";
  const json factory = windowOf(helper, factory_.pid);
  ASSERT_TRUE(factory.is_object()) << "gtk3-widget-factory is on screen";
  const json window = windowOf(helper, app.pid);
  ASSERT_TRUE(window.is_object()) << "the fixture's window is on screen";
  EXPECT_LE(window.value("title", "").size(), 2000U) << "titles are capped";

  Pinger pinger(helper);
  std::map<std::string, std::optional<json>> replies;
  auto timed = [&](const std::string& what, json request) {
    const auto [reply, took] = helper.call(std::move(request));
    EXPECT_TRUE(reply.has_value()) << what << " answered";
    EXPECT_LT(took, WITHIN) << what;
    std::printf("  %s: %lld ms\n", what.c_str(),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    replies[what] = reply;
    return reply;
  };
  const json target = {{"pid", app.pid}, {"windowId", window["windowId"]}};
  timed("windowInfo", {{"cmd", "windowInfo"}, {"windowId", window["windowId"]}});
  const auto snapshot = timed("snapshot", {{"cmd", "snapshot"}, {"pid", app.pid}, {"windowId", window["windowId"]}});
  const json save = named(snapshot, "Save"), note = named(snapshot, "Note");
  json click = {{"cmd", "perform"}, {"pid", app.pid}, {"windowId", window["windowId"]}, {"action", "click"}};
  if (save.is_object()) click["elementId"] = save["id"];
  else click["elementPath"] = "0.0";
  timed("click", click);
  json type = {{"cmd", "perform"}, {"pid", app.pid}, {"windowId", window["windowId"]}, {"action", "type"}, {"text", "hello"}};
  if (note.is_object()) type["elementId"] = note["id"];
  else type["elementPath"] = "0.1";
  timed("type", type);
  EXPECT_TRUE(pinger.allAnswered());

  ASSERT_TRUE(snapshot.has_value());
  const std::string said = snapshot->dump().substr(0, 300);
  EXPECT_LE(snapshot->value("title", "").size(), 500U) << "titles are capped";
  if (GetParam().served) {
    EXPECT_TRUE(save.is_object() && note.is_object()) << said;
    test::readLines(app.out, appBuffer, appLines, 3, Clock::now() + 2s);
    const std::vector<std::string> heard(appLines.begin() + 1, appLines.end());
    EXPECT_NE(std::find(heard.begin(), heard.end(), "text hello"), heard.end()) << "the typed text arrived";
    // A button whose action names never answer is clicked by the mouse,
    // which this application does not listen to.
    if (mode != "million-actions") {
      EXPECT_NE(std::find(heard.begin(), heard.end(), "clicked"), heard.end()) << "the press arrived";
    }
    EXPECT_EQ(replies["click"]->value("ok", false), true) << replies["click"]->dump();
  } else if (GetParam().gone) {
    EXPECT_EQ(*snapshot, (json{{"id", (*snapshot)["id"]}, {"ok", false}, {"error", "window-not-found"}}));
  } else {
    // Whatever was read is given; an empty list always says it is cut short.
    if (snapshot->value("ok", false) && snapshot->value("elements", json::array()).empty()) {
      EXPECT_EQ(snapshot->value("truncated", false), true) << said;
    }
  }

  // The next snapshot of a well-behaved application is whole.
  const auto [whole, took] = helper.call({{"cmd", "snapshot"}, {"pid", factory_.pid}, {"windowId", factory["windowId"]}});
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->value("ok", false), true) << whole->dump().substr(0, 200);
  EXPECT_FALSE(whole->contains("truncated"));
  EXPECT_GT(whole->value("nodes", 0), 150);
  EXPECT_TRUE(named(whole, "checkbutton").is_object());

  const long peak = helper.peakKiB();
  std::printf("  peak resident size: %ld KiB\n", peak);
  if (MEASURES_MEMORY) {
    EXPECT_LT(peak, MAX_PEAK_KIB);
  }
}

// A browser's tree is held between snapshots, each change it announces
// dropping what it names; what it left unanswered in one snapshot is
// asked again in the next, though its late answer changed nothing.
TEST(LateAnswers, TheNextSnapshotAsksAgainWhatWentUnanswered) {
  std::string buffer;
  std::vector<std::string> lines;
  test::Child app = startUnruly("late-once", buffer, lines);
  ASSERT_EQ(lines, std::vector<std::string>{"ready"}) << "the fixture application started";
  Pipeline helper;
  const json window = windowOf(helper, app.pid);
  ASSERT_TRUE(window.is_object()) << "the fixture's window is on screen";
  const json target = {{"cmd", "snapshot"}, {"pid", app.pid}, {"windowId", window["windowId"]}};
  const auto first = helper.call(target).first;
  ASSERT_TRUE(first.has_value());
  // Its late answer comes and is dropped before the next snapshot.
  std::this_thread::sleep_for(4s);
  const auto second = helper.call(target).first;
  EXPECT_TRUE(named(second, "Save").is_object() && named(second, "Note").is_object())
      << (second ? second->dump().substr(0, 600) : "no reply");
}

INSTANTIATE_TEST_SUITE_P(Modes, UnrulyApplications,
                         ::testing::Values(Unruly{"normal", true}, Unruly{"full-queue", true},
                                           Unruly{"silent-socket", true}, Unruly{"huge-title", true},
                                           Unruly{"million-actions", true}, Unruly{"block-children"},
                                           Unruly{"silent-deep"}, Unruly{"silent-documents"},
                                           Unruly{"million-children"}, Unruly{"wide-frame"}, Unruly{"bulk-garbage"},
                                           Unruly{"exit-midway", false, true}),
                         [](const auto& unruly) {
                           std::string name = unruly.param.mode;
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
}  // namespace vanu
