#include "app/service.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/commands.h"
#include "core/fields.h"
#include "core/context.h"

namespace vanu {

void Service::route(json request) {
  json id = request.contains("id") ? std::move(request["id"]) : json(nullptr);
  const Command* command = findCommand(stringField(request, "cmd").value_or(""));
  // An unknown command is refused in turn with the work queue's replies.
  const Lane lane = command ? command->lane : Lane::work;
  auto answer = [this, request = std::move(request), id = std::move(id)] {
    json reply = handle(ctx_, request);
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

void forEachLine(int fd, const std::function<void(std::string_view)>& onLine) {
  std::string pending;
  size_t scanned = 0;     // bytes of `pending` known to hold no line feed
  bool skipping = false;  // inside a line too long to be a request
  char buffer[1 << 16];
  for (;;) {
    size_t start = 0;
    for (;;) {
      const size_t end = pending.find('\n', scanned);
      if (end == std::string::npos) break;
      if (!skipping) onLine(std::string_view(pending).substr(start, end - start));
      skipping = false;
      start = end + 1;
      scanned = start;
    }
    pending.erase(0, start);
    if (pending.size() > MAX_REQUEST_BYTES) {
      // Nothing this long is a request; drop it as it streams past rather
      // than holding and parsing it.
      skipping = true;
      pending.clear();
    }
    scanned = pending.size();
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<size_t>(n));
  }
  // A last line without a line feed still counts.
  if (!skipping && !pending.empty()) onLine(pending);
}

void Service::readRequests(int fd) {
  forEachLine(fd, [this](std::string_view line) {
    if (auto request = parseRequestLine(line)) route(std::move(*request));
  });
}

}  // namespace vanu
