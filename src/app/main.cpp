// The helper's entry point: reads the command line, sets up the process-wide
// state, and runs either one transcription (speech mode) or the service that
// answers requests on standard input until it ends.
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <iostream>
#include <optional>
#include <thread>

#include "app/command_line.h"
#include "core/context.h"
#include "app/open_desktop.h"
#include "app/service.h"
#include "mcp/server.h"
#include "platform/gnome/install.h"
#include "platform/kde/install.h"
#include "speech/transcribe.h"

using namespace vanu;

namespace {

// The running executable itself: argument 0 may be a bare name found through
// PATH, which is no path to start a child from.
std::string ownExecutable(const char* argv0) {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return argv0;
  return std::string(path, static_cast<size_t>(n));
}

}  // namespace

int main(int argc, char** argv) {
  // A parent that has gone away must not kill the helper mid-write; the
  // end of standard input is what ends it.
  signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv, argv + argc);
  const app::CommandLine line = app::parseCommandLine(args);

  if (line.version || line.help) {
    std::cout << (line.version ? app::versionText() + "\n" : app::usageText());
    return std::cout.flush() ? 0 : 1;
  }
  if (line.installGnomeExtension) return platform::gnome::installExtension(std::cout, std::cerr);
  if (line.installKdeIntegration) return platform::kde::installIntegration(std::cout, std::cerr);

  platform::Clock& clock = platform::systemClock();
  std::string error;
  const std::unique_ptr<platform::Desktop> desktop = app::openDesktop(line, clock, error);
  if (!desktop) {
    std::cerr << "vanu-helper: cannot load the simulated desktop: " << error << "\n";
    return 2;
  }

  if (line.speech) {
    const json reply = transcribe(*desktop, clock, line.speech->path, line.speech->locale);
    std::string bytes;
    try {
      bytes = reply.dump();
    } catch (const json::exception&) {
      bytes.clear();  // nothing is written; the parent reads empty output
    }
    writeAll(STDOUT_FILENO, bytes);
    _exit(0);
  }

  Channel channel(STDOUT_FILENO, STDERR_FILENO);
  Context ctx(*desktop, clock, channel, line.vanuPid, static_cast<platform::Pid>(getpid()));
  ctx.source = ctx.windowServer().createEventSource(1);
  ctx.executable = ownExecutable(argv[0]);
  if (line.simDesktop) ctx.childArguments = {"--sim-desktop", *line.simDesktop};

  platform::RunLoop mainQueue;
  ctx.mainQueue = &mainQueue;
  Service service(ctx, mainQueue);
  // Set on the system-wide element, the timeout bounds every later request.
  (void)ctx.ax().setMessagingTimeout(ctx.ax().createSystemWide(), 2.0);

  // The Model Context Protocol face takes standard output for its own
  // messages; the commands' replies and events reach it instead.
  Channel protocol(STDOUT_FILENO, STDERR_FILENO);
  std::optional<mcp::Server> server;
  if (line.mcp) server.emplace(ctx, service, protocol);

  std::thread([&service, &server] {
    if (server)
      server->readMessages(STDIN_FILENO);
    else
      service.readRequests(STDIN_FILENO);
    // The end of input ends the helper at once, whatever is queued or
    // running; nothing buffered needs flushing, as every write is direct.
    _exit(0);
  }).detach();

  if (!line.mcp) channel.emit(json{{"event", "ready"}, {"pid", ctx.myPid}});
  mainQueue.run();
  return 0;
}
