// Channel benchmarks through the real binary, each beside a baseline run in
// the same way so that the ratio survives a noisy machine:
//   - pipelined "ping": 100000 requests written at once, replies read back;
//     baseline: /bin/cat echoing the same lines (the cost of the pipes alone);
//   - start to ready: spawn to the ready event's line; baseline: spawn to the
//     exit of /bin/true.
// Usage: channel_bench [runs]   (default 7; medians are reported)
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Child {
  pid_t pid = -1;
  int in = -1;
  int out = -1;
};

Child spawn(std::vector<std::string> args) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Child c;
  if (posix_spawn(&c.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  c.in = in[1];
  c.out = out[0];
  return c;
}

void finish(Child& c) {
  if (c.in >= 0) close(c.in);
  char buffer[4096];
  while (read(c.out, buffer, sizeof buffer) > 0) {
  }
  close(c.out);
  int status;
  waitpid(c.pid, &status, 0);
}

// Seconds from writing `count` ping lines to reading `expectedLines` lines.
double pipelined(const std::vector<std::string>& command, int count, int expectedLines) {
  std::string input;
  for (int i = 0; i < count; ++i) input += "{\"cmd\":\"ping\",\"id\":" + std::to_string(i) + "}\n";
  Child c = spawn(command);
  const auto start = Clock::now();
  std::thread writer([&] {
    size_t done = 0;
    while (done < input.size()) {
      const ssize_t n = write(c.in, input.data() + done, input.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  });
  int lines = 0;
  char buffer[1 << 16];
  while (lines < expectedLines) {
    const ssize_t n = read(c.out, buffer, sizeof buffer);
    if (n <= 0) break;
    lines += static_cast<int>(std::count(buffer, buffer + n, '\n'));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  writer.join();
  finish(c);
  return seconds;
}

// Seconds from spawning to the first line of output, or to the exit when the
// command writes nothing.
double startup(const std::vector<std::string>& command) {
  const auto start = Clock::now();
  Child c = spawn(command);
  char byte;
  while (read(c.out, &byte, 1) == 1 && byte != '\n') {
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  finish(c);
  return seconds;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  constexpr int kPings = 100000;
  const std::vector<std::string> helper = {VANU_HELPER};
  const std::vector<std::string> cat = {"/bin/cat"};

  std::vector<double> helperPing, catPing, helperReady, trueExit;
  for (int r = 0; r < runs; ++r) {
    // Interleaved, so that both sides see the same machine.
    helperPing.push_back(pipelined(helper, kPings, kPings + 1));  // + the ready event
    catPing.push_back(pipelined(cat, kPings, kPings));
    helperReady.push_back(startup(helper));
    trueExit.push_back(startup({"/bin/true"}));
  }
  const double hp = median(helperPing), cp = median(catPing), hr = median(helperReady), te = median(trueExit);
  std::printf("runs: %d (medians)\n", runs);
  std::printf("pipelined ping, %d requests: helper %.3f s = %.0f replies/s; cat baseline %.3f s; ratio %.2f\n",
              kPings, hp, kPings / hp, cp, hp / cp);
  std::printf("start to ready event: helper %.2f ms; /bin/true spawn-to-exit baseline %.2f ms; ratio %.2f\n",
              hr * 1e3, te * 1e3, hr / te);
  return 0;
}
