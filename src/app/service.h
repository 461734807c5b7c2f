// Service mode's request reader and its queues: the serial `work` queue for
// everything `handle` answers, the main run loop for the watch and record
// switches, and the concurrent pool for transcriptions. The reader runs on
// its own thread, only reads, parses and submits, and never waits for a
// request to finish.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/fwd.h"
#include "platform/desktop.h"
#include "platform/queues.h"

namespace vanu {

// Longer lines are dropped unread, like any line that is no request: no
// request comes near this size, and holding and parsing such a line would
// stall the requests behind it.
inline constexpr size_t MAX_REQUEST_BYTES = 16 << 20;

// Reads `fd` until its end or a read error and hands each line (without
// its line feed) to `onLine`; a last line without a line feed counts, a
// line longer than MAX_REQUEST_BYTES is dropped as it streams past.
void forEachLine(int fd, const std::function<void(std::string_view)>& onLine);

class Service {
 public:
  Service(Context& ctx, platform::RunLoop& mainQueue) : ctx_(ctx), main_(mainQueue) {}
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Reads request lines from `fd` until its end or a read error, routing
  // each; then returns, and the caller ends the process.
  void readRequests(int fd);
  // Routes one request object to the queue that answers it.
  void route(nlohmann::json request);
  // Blocks until the work queue has answered everything routed so far.
  void waitIdle() { work_.waitIdle(); }

 private:
  Context& ctx_;
  platform::RunLoop& main_;
  platform::ConcurrentPool pool_;
  platform::SerialQueue work_{"vanu.helper.work"};
};

}  // namespace vanu
