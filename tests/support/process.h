// Test support: the helper binary as a child process with pipes, and
// line-by-line reading with a deadline.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace vanu::test {

// Reads lines from `fd` into `lines` until `want` lines arrived or the time
// is up; partial text stays in `buffer`.
void readLines(int fd, std::string& buffer, std::vector<std::string>& lines, size_t want,
               std::chrono::steady_clock::time_point deadline);

struct Helper {
  pid_t pid = -1;
  int in = -1;
  int out = -1;
  int err = -1;
};

// `program` (a path, or a name looked up through PATH) started with the
// argument list `args` (argument 0 first), in the source tree, with pipes to
// its standard input, output and error.
Helper spawnProgram(const std::string& program, const std::vector<std::string>& args);

// The project's source tree, and the helper binary of this build.
const char* sourceDir();
const char* helperPath();

// The helper started with `args`, in the source tree, with pipes to its
// standard input, output and error. `argv0` is the name the helper is told
// it was started by; a shell gives a bare name when it found the program
// through PATH.
Helper spawnHelper(const std::vector<std::string>& args, const std::string& argv0 = helperPath());

}  // namespace vanu::test
