// Test support: the helper binary as a child process with pipes, and
// line-by-line reading with a deadline.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <utility>
#include <string>
#include <vector>

namespace vanu::test {

// Reads lines from `fd` into `lines` until `want` lines arrived or the time
// is up; partial text stays in `buffer`.
void readLines(int fd, std::string& buffer, std::vector<std::string>& lines, size_t want,
               std::chrono::steady_clock::time_point deadline);

// A child process with pipes to its standard input, output and error,
// which ends with its owner: its input is closed (the helper ends at the
// end of its input), a program that would not end on that is asked to stop
// (SIGTERM), and it is waited for, so that no test leaves a process or a
// descriptor behind whatever assertion returned early.
class Child {
 public:
  enum class Ending { closeInput, terminate };

  Child() = default;
  Child(pid_t child, int input, int output, int error, Ending ending)
      : pid(child), in(input), out(output), err(error), ending_(ending) {}
  Child(Child&& other) noexcept { *this = std::move(other); }
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { end(); }

  void closeInput();
  // Closes the input and waits for the exit, leaving what the child wrote
  // readable; the wait status (the same on later calls), -1 without a child.
  int wait();

  pid_t pid = -1;
  int in = -1;
  int out = -1;
  int err = -1;

 private:
  void end();

  Ending ending_ = Ending::closeInput;
  bool waited_ = false;
  int status_ = -1;
};

// `program` (a path, or a name looked up through PATH) started with the
// argument list `args` (argument 0 first), in the source tree, with pipes to
// its standard input, output and error; stopped with SIGTERM at its end.
Child spawnProgram(const std::string& program, const std::vector<std::string>& args);

// The project's source tree, and the helper binary of this build.
const char* sourceDir();
const char* helperPath();

// The helper started with `args`, in the source tree, with pipes to its
// standard input, output and error. `argv0` is the name the helper is told
// it was started by; a shell gives a bare name when it found the program
// through PATH.
Child spawnHelper(const std::vector<std::string>& args, const std::string& argv0 = helperPath());

}  // namespace vanu::test
