// Desktop test support for web pages: the fixtures folder served on
// loopback by Python's http.server, whose log of requests is the page's
// own report of what it received (tests/fixtures/intake.html reports each
// change as a request for /state?name=value).
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/session.h"
#include "support/process.h"

namespace vanu::test {

// Text as encodeURIComponent left it, decoded.
inline std::string percentDecoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

class PageServer {
 public:
  // Serves `directory` (the fixtures folder unless given).
  explicit PageServer(const std::string& directory = "tests/fixtures")
      : server_(spawnProgram("/usr/bin/python3", {"python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
                                                  "--directory", directory})) {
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
  // The value the page last reported for `name`, decoded, after a moment
  // for late reports; none when it reported none.
  std::optional<std::string> latest(const std::string& name) {
    readLines(server_.err, logBuffer_, log_, log_.size() + 1000,
              std::chrono::steady_clock::now() + std::chrono::milliseconds(1200));
    const std::string key = "GET /state?" + name + "=";
    for (auto line = log_.rbegin(); line != log_.rend(); ++line) {
      const size_t at = line->find(key);
      if (at == std::string::npos) continue;
      const size_t from = at + key.size();
      return percentDecoded(line->substr(from, line->find(' ', from) - from));
    }
    return std::nullopt;
  }
  // How many times the page reported a change of `what` ("dose=") made
  // for `patient` (chart.html names the patient of every change), after
  // a moment for late ones.
  long reportsFor(const std::string& what, const std::string& patient) {
    readLines(server_.err, logBuffer_, log_, log_.size() + 1000,
              std::chrono::steady_clock::now() + std::chrono::milliseconds(800));
    return std::count_if(log_.begin(), log_.end(), [&](const std::string& line) {
      return line.find("GET /state?" + what) != std::string::npos &&
             line.find("&patient=" + patient + " ") != std::string::npos;
    });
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

enum class Browser { chromium, firefox };

inline const char* nameOf(Browser browser) { return browser == Browser::chromium ? "Chromium" : "Firefox"; }

// The browser showing `url`, with a fresh profile in `profile` that opens no
// page of its own beside it. Chromium, as root, needs --no-sandbox, and
// builds the page's tree only with --force-renderer-accessibility.
// `chromiumFlags` are added to Chromium's own (and replace its window size
// when they give one).
inline Child startBrowser(Browser browser, const std::string& url, const std::filesystem::path& profile,
                          const std::vector<std::string>& chromiumFlags = {}) {
  std::filesystem::create_directories(profile);
  if (browser == Browser::chromium) {
    std::vector<std::string> args = {"chromium", "--no-first-run", "--disable-background-networking",
                                     "--disable-component-update", "--disable-sync", "--no-sandbox",
                                     "--force-renderer-accessibility", "--user-data-dir=" + profile.string()};
    const bool sized = std::any_of(chromiumFlags.begin(), chromiumFlags.end(),
                                   [](const std::string& f) { return f.rfind("--window-size=", 0) == 0; });
    if (!sized) args.push_back("--window-size=1000,700");
    args.insert(args.end(), chromiumFlags.begin(), chromiumFlags.end());
    args.push_back(url);
    return spawnProgram("chromium", args);
  }
  std::ofstream(profile / "user.js") << R"(user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("browser.aboutwelcome.enabled", false);
user_pref("app.update.auto", false);
)";
  return spawnProgram("firefox-esr", {"firefox-esr", "--profile", profile.string(), url});
}

// The window on screen whose title starts with `title`, waited for.
inline nlohmann::json windowTitled(Session& session, const std::string& title, std::chrono::seconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const nlohmann::json& w : session.call({{"cmd", "listWindows"}}).value("windows", nlohmann::json::array()))
      if (w.value("title", "").rfind(title, 0) == 0 && w.value("onScreen", false)) return w;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return nullptr;
}

// A snapshot of `window` once it lists an element of this role and name:
// a page's tree is built a moment after its window appears.
inline nlohmann::json snapshotWith(Session& session, const nlohmann::json& window, const std::string& role,
                                   const std::string& name, std::chrono::seconds within = std::chrono::seconds(30)) {
  nlohmann::json snapshot;
  for (const auto until = std::chrono::steady_clock::now() + within; std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(250))) {
    snapshot = session.call({{"cmd", "snapshot"}, {"pid", window["pid"]}, {"windowId", window["windowId"]}});
    if (elementNamed(snapshot, role, name).is_object()) break;
  }
  return snapshot;
}

}  // namespace vanu::test
