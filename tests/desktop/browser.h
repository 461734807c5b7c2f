// Desktop test support for web pages: the fixtures folder served on
// loopback by Python's http.server, whose log of requests is the page's
// own report of what it received (tests/fixtures/intake.html reports each
// change as a request for /state?name=value).
#pragma once

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.h"

namespace vanu::test {

class PageServer {
 public:
  PageServer()
      : server_(spawnProgram("/usr/bin/python3", {"python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
                                                  "--directory", "tests/fixtures"})) {
    // The server picks a free port and says which.
    std::vector<std::string> lines;
    readLines(server_.out, buffer_, lines, 1, std::chrono::steady_clock::now() + std::chrono::seconds(10));
    const size_t at = lines.empty() ? std::string::npos : lines[0].find("port ");
    if (at != std::string::npos) port_ = std::to_string(std::stoi(lines[0].substr(at + 5)));
  }
  bool started() const { return !port_.empty(); }
  std::string url(const std::string& page) const { return "http://127.0.0.1:" + port_ + "/" + page; }

  // Whether the page reported `request` ("complaint=Knee+pain") within
  // ten seconds, past nothing: any report so far counts.
  bool says(const std::string& request) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      if (count(request) > 0) return true;
      readLines(server_.err, logBuffer_, log_, log_.size() + 1,
                std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(200)));
    }
    return false;
  }
  // How many times the page reported requests starting with `request`,
  // after a moment for late ones.
  long reports(const std::string& request) {
    readLines(server_.err, logBuffer_, log_, log_.size() + 1000,
              std::chrono::steady_clock::now() + std::chrono::milliseconds(800));
    return count(request);
  }

 private:
  long count(const std::string& request) const {
    return std::count_if(log_.begin(), log_.end(),
                         [&](const std::string& line) { return line.find("GET /state?" + request) != std::string::npos; });
  }

  Child server_;
  std::string buffer_;
  std::string port_;
  std::string logBuffer_;
  std::vector<std::string> log_;
};

}  // namespace vanu::test
