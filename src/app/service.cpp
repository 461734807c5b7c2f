#include "app/service.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/dispatcher.h"
#include "app/fields.h"
#include "core/context.h"
#include "speech/transcribe.h"
#include "watch/switches.h"

namespace vanu {

void Service::route(json request) {
  json id = request.contains("id") ? std::move(request["id"]) : json(nullptr);
  const auto cmd = stringField(request, "cmd");
  if (cmd == "transcribe") {
    std::string path = stringField(request, "path").value_or("");
    std::string locale = stringField(request, "locale").value_or("en-US");
    pool_.async([this, id = std::move(id), path = std::move(path), locale = std::move(locale)] {
      json reply = transcribeInOwnProcess(ctx_, path, locale);
      reply["id"] = id;
      ctx_.channel.emit(reply);
    });
  } else if (cmd == "record") {
    const bool on = booleanField(request, "on").value_or(false);
    const std::int64_t pid = integerField(request, "pid").value_or(-1);
    main_.async([this, on, pid, id = std::move(id)] { recordSwitch(ctx_, on, pid, id); });
  } else if (cmd == "watch") {
    const bool on = booleanField(request, "on").value_or(false);
    main_.async([this, on, id = std::move(id)] { watchSwitch(ctx_, on, id); });
  } else {
    work_.async([this, request = std::move(request), id = std::move(id)] {
      json reply = handle(ctx_, request);
      reply["id"] = id;
      ctx_.channel.emit(reply);
    });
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
