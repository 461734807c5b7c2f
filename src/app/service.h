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
#include "core/router.h"
#include "platform/desktop.h"
#include "platform/queues.h"

namespace vanu {

class Service final : public Router {
 public:
  Service(Context& ctx, platform::RunLoop& mainQueue);

  // Reads request lines from `fd` until its end or a read error, routing
  // each; then returns, and the caller ends the process.
  void readRequests(int fd);
  // Routes one request object to the queue that answers it. A request on
  // the work queue runs under a budget of REQUEST_DEADLINE; a failure once
  // that is spent answers "timeout", and one cancelled answers "cancelled".
  void route(nlohmann::json request, platform::CancelFlag cancelled = nullptr) override;
  // Blocks until the work queue has answered everything routed so far.
  void waitIdle() { work_.waitIdle(); }

 private:
  Context& ctx_;
  platform::RunLoop& main_;
  platform::SerialQueue work_{"vanu.helper.work"};
  // After the work queue: a request waiting in the pool hands its reads to
  // the work queue, which must outlive it.
  platform::ConcurrentPool pool_;
};

}  // namespace vanu
