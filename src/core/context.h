// The helper's process-wide state, packaged as one object that every
// command receives. Constants, the platform and `onWork` are fixed before
// the reader thread starts. The rest follows one rule each: `offDesktop`,
// `webEnabled`, `lastSnapshot`, `lastListing`, `charts` and `borrowed` are touched
// only on the `work` queue; `tap` and `watching` only on the main thread;
// `lastPersonInput` and `recPid` cross threads and are atomic.
#pragma once

#include <atomic>
#include <climits>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/channel.h"
#include "platform/desktop.h"
#include "platform/queues.h"
#include "core/cached.h"
#include "core/chart.h"

namespace vanu {

// Nanoseconds on the clock's time line; DISTANT_PAST stands for "never".
inline constexpr std::int64_t DISTANT_PAST = INT64_MIN;

struct Borrowed {
  std::optional<platform::RunningApplication> app;
  std::optional<platform::Point> cursor;
};

struct Context {
  Context(platform::Desktop& desktopIn, platform::Clock& clockIn, Channel& channelIn, platform::Pid vanuPidIn,
          platform::Pid myPidIn)
      : desktop(desktopIn), clock(clockIn), channel(channelIn), vanuPid(vanuPidIn), myPid(myPidIn) {}

  platform::Accessibility& ax() { return desktop.accessibility(); }
  platform::WindowServer& windowServer() { return desktop.windowServer(); }
  platform::Workspace& workspace() { return desktop.workspace(); }

  platform::Desktop& desktop;
  platform::Clock& clock;
  Channel& channel;
  const platform::Pid vanuPid;
  const platform::Pid myPid;

  std::map<platform::WindowNumber, platform::Element> offDesktop;
  std::set<platform::Pid> webEnabled;
  std::map<platform::Pid, std::map<std::string, Cached>> lastSnapshot;
  // The element records of each window's latest snapshot (or marked
  // picture), that the next snapshot's changes are counted from.
  std::map<std::pair<platform::Pid, platform::WindowNumber>, nlohmann::json> lastListing;
  // What identified the chart each window showed when it was last read
  // (snapshot, marked picture or a wait that named an element): an action
  // in the window goes ahead only while it still shows that chart.
  std::map<std::pair<platform::Pid, platform::WindowNumber>, ChartIdentity> charts;
  // What must still hold when real input is about to go to an
  // application after a wait (for the person's pause, for the window to
  // come forward): the refusal when it no longer does. Set by perform for
  // one request; `inputRefused` keeps the refusal that stopped the input.
  std::function<std::optional<std::string>()> inputGuard;
  std::optional<std::string> inputRefused;
  std::optional<platform::EventSource> source;
  std::atomic<std::int64_t> lastPersonInput{DISTANT_PAST};
  std::optional<Borrowed> borrowed;
  bool watching = false;
  std::unique_ptr<platform::EventTap> tap;
  std::atomic<platform::Pid> recPid{-1};
  platform::SerialQueue recQueue{"vanu.helper.rec"};
  // The main thread's run loop, where the event tap delivers; set in
  // service mode before the reader starts.
  platform::RunLoop* mainQueue = nullptr;

  // Runs `task` on the work queue, in turn with its requests, and returns
  // once it has run: for a request that waits on a lane of its own and
  // reads windows between its waits. The task runs under a budget of its
  // own that the waiting request can cancel. Unset (tests that call
  // `handle` directly), the task runs on the calling thread.
  std::function<void(const std::function<void()>&)> onWork;
  void runOnWork(const std::function<void()>& task) {
    if (onWork)
      onWork(task);
    else
      task();
  }

  // Where the speech child is started from, and what it is given besides the
  // file and locale (the simulated desktop, when there is one).
  std::string executable;
  std::vector<std::string> childArguments;
};

}  // namespace vanu
