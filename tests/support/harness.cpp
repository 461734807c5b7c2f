/*
 * Feeds requests to a simulated desktop and gathers what is written to a pipe. A reader thread
 * appends the bytes to text that lines() splits under the same mutex. Harness builds the desktop
 * before the context that refers to it.
 */
#include "support/harness.h"

#include <fcntl.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

#include "app/commands.h"

namespace vanu::test {

Capture::Capture() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  read_ = fds[0];
  write_ = fds[1];
  thread_ = std::thread([this] {
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(read_, buffer, sizeof buffer);
      if (n <= 0) return;
      std::lock_guard lock(mutex_);
      text_.append(buffer, static_cast<size_t>(n));
    }
  });
}

Capture::~Capture() {
  // Closing the write end comes first: it ends the thread's read with 0, and a join before it
  // would wait forever.
  close(write_);
  thread_.join();
  close(read_);
}

std::vector<std::string> Capture::lines() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  std::istringstream in(text_);
  std::string line;
  // An unfinished last line sets eof and is dropped: "a\nb" gives only "a" until b's newline
  // arrives.
  while (std::getline(in, line))
    if (!in.eof()) out.push_back(line);
  return out;
}

std::vector<std::string> Capture::waitForLines(size_t count, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto got = lines();
    // On timeout the result may hold fewer than count lines.
    if (got.size() >= count || std::chrono::steady_clock::now() >= deadline) return got;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

Harness::Harness(const json& scenario, platform::Pid vanuPid, platform::Pid myPid) {
  std::string error;
  desktop = platform::newSimulatedDesktop(scenario, clock, error);
  if (!desktop) throw std::runtime_error("bad test scenario: " + error);
  ctx = std::make_unique<Context>(*desktop, clock, channel, vanuPid, myPid);
  ctx->source = desktop->windowServer().createEventSource(1);
}

json Harness::call(const json& request) { return handle(*ctx, request); }


}  // namespace vanu::test
