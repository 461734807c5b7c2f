/*
 * Starts child processes on three pipes, collects their output by lines and reaps them. After a
 * start the parent keeps just its own end of each pipe, which is what lets either side see the
 * other's end of file. Child owns those ends and the process id; waiting stores the status, so an
 * explicit wait followed by destruction reaps the process once.
 */
#include "support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vanu::test {

// Set for this file alone, so that every other file compiles the same in any
// clone of the project and its compiled form can be reused.
const char* sourceDir() { return VANU_SOURCE_DIR; }
const char* helperPath() { return VANU_HELPER; }

void readLines(int fd, std::string& buffer, std::vector<std::string>& lines, size_t want,
               std::chrono::steady_clock::time_point deadline) {
  char chunk[65536];
  // One read may bring several lines and all are kept, so `lines` can end up longer than `want`.
  while (lines.size() < want) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd p{fd, POLLIN, 0};
    // A timeout or an interrupted poll goes round again, and the deadline check above decides
    // whether to stop.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return;
    buffer.append(chunk, static_cast<size_t>(n));
    size_t end;
    while ((end = buffer.find('\n')) != std::string::npos) {
      lines.push_back(buffer.substr(0, end));
      buffer.erase(0, end + 1);
    }
  }
}

namespace {

Child spawn(const std::string& program, const std::vector<std::string>& args, Child::Ending ending) {
  // The argument vector needs writable, null-terminated strings; these copies own them and must
  // outlive the spawn call.
  std::vector<std::string> copies = args;
  std::vector<char*> argv;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  int in[2], out[2], err[2];
  // Close-on-exec keeps these ends out of other children, where a stray copy of the input's write
  // end would hold back the end of file. The dup2 copies at 0 to 2 do not carry the flag.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, sourceDir());
  pid_t pid = -1;
  // After a failed start the pipes still go to the Child, which closes them, and pid -1 tells the
  // caller.
  if (posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  return Child(pid, in[1], out[0], err[0], ending);
}

void closeOnce(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

// Ends the process held so far before taking over the other's. The self-check matters because
// end() would otherwise stop the very child being kept.
Child& Child::operator=(Child&& other) noexcept {
  if (this == &other) return *this;
  end();
  pid = std::exchange(other.pid, -1);
  in = std::exchange(other.in, -1);
  out = std::exchange(other.out, -1);
  err = std::exchange(other.err, -1);
  ending_ = other.ending_;
  waited_ = std::exchange(other.waited_, false);
  status_ = std::exchange(other.status_, -1);
  return *this;
}

void Child::closeInput() { closeOnce(in); }

int Child::wait() {
  closeInput();
  // Without this check pid -1 would reach kill, where it means every process we may signal.
  if (pid <= 0 || waited_) return status_;
  if (ending_ == Ending::terminate) kill(pid, SIGTERM);
  int status = 0;
  if (waitpid(pid, &status, 0) == pid) status_ = status;
  waited_ = true;
  return status_;
}

// Standard error is closed before the wait, so that a child with much to
// say at its end (a sanitizer's report) cannot block on a full pipe.
void Child::end() {
  closeInput();
  closeOnce(err);
  wait();
  // Kept open through the wait, so that the child's last writes do not meet a closed pipe.
  closeOnce(out);
  pid = -1;
  waited_ = false;
  status_ = -1;
}

Child spawnProgram(const std::string& program, const std::vector<std::string>& args) {
  return spawn(program, args, Child::Ending::terminate);
}

// The file run is helperPath() whatever `argv0` says; the name only becomes argument 0.
Child spawnHelper(const std::vector<std::string>& extra, const std::string& argv0) {
  std::vector<std::string> args = {argv0};
  args.insert(args.end(), extra.begin(), extra.end());
  return spawn(helperPath(), args, Child::Ending::closeInput);
}

}  // namespace vanu::test
