#include "app/service.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/commands.h"
#include "core/fields.h"
#include "core/context.h"

namespace vanu {

Service::Service(Context& ctx, platform::RunLoop& mainQueue) : ctx_(ctx), main_(mainQueue) {
  ctx_.onWork = [this](const std::function<void()>& task) {
    const platform::Budget* waiting = platform::currentBudget();
    platform::CancelFlag cancelled = waiting ? waiting->cancelFlag() : nullptr;
    platform::Semaphore done{0};
    work_.async([&] {
      const platform::Budget budget(std::chrono::steady_clock::now() + REQUEST_DEADLINE, cancelled);
      {
        platform::BudgetScope scope(budget);
        if (!budget.cancelled()) task();
      }
      done.release();
    });
    done.acquire();
  };
}

void Service::route(json request, platform::CancelFlag cancelled) {
  json id = request.contains("id") ? std::move(request["id"]) : json(nullptr);
  const Command* command = findCommand(stringField(request, "cmd").value_or(""));
  // An unknown command is refused in turn with the work queue's replies.
  const Lane lane = command ? command->lane : Lane::work;
  auto answer = [this, lane, request = std::move(request), id = std::move(id), cancelled = std::move(cancelled)] {
    // Only the work queue's requests read and act on other applications;
    // the watch switches and transcriptions keep their own limits.
    const auto deadline = lane == Lane::work ? std::chrono::steady_clock::now() + REQUEST_DEADLINE
                                             : std::chrono::steady_clock::time_point::max();
    const platform::Budget budget(deadline, cancelled);
    json reply;
    if (budget.cancelled()) {
      reply = {{"ok", false}, {"error", "cancelled"}};
    } else {
      platform::BudgetScope scope(budget);
      reply = handle(ctx_, request);
      // A failure after the budget ran out is the budget's doing, whatever
      // the step that noticed it called it.
      if (reply.value("ok", true) == false && budget.spent())
        reply["error"] = budget.cancelled() ? "cancelled" : "timeout";
    }
    reply["id"] = id;
    ctx_.channel.emit(reply);
  };
  switch (lane) {
    case Lane::work:
      work_.async(std::move(answer));
      break;
    case Lane::main:
      main_.async(std::move(answer));
      break;
    case Lane::pool:
      pool_.async(std::move(answer));
      break;
  }
}

void Service::readRequests(int fd) {
  forEachLine(fd, [this](std::string_view line) {
    if (auto request = parseRequestLine(line)) route(std::move(*request));
  });
}

}  // namespace vanu
