#include "platform/gnome/install.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace vanu::platform::gnome {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs a program found through PATH with fixed arguments, no shell between;
// its standard output, or none when it could not run or failed.
std::optional<std::string> run(const std::vector<std::string>& args) {
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; spawned == 0 && (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

fs::path extensionsFolder() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) return fs::path(data) / "gnome-shell/extensions";
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : "") / ".local/share/gnome-shell/extensions";
}

// The items of a GVariant list of strings as gsettings prints it:
// "['a', 'b']", or "@as []" when empty.
std::vector<std::string> listed(const std::string& text) {
  std::vector<std::string> items;
  for (size_t open = text.find('\''); open != std::string::npos; open = text.find('\'', open)) {
    const size_t close = text.find('\'', open + 1);
    if (close == std::string::npos) break;
    items.push_back(text.substr(open + 1, close - open - 1));
    open = close + 1;
  }
  return items;
}

// The major version in "GNOME Shell 43.9"; none without one.
std::optional<int> majorVersion(const std::string& text) {
  static constexpr std::string_view PREFIX = "GNOME Shell ";
  const size_t at = text.find(PREFIX);
  if (at == std::string::npos) return std::nullopt;
  int major = 0;
  size_t i = at + PREFIX.size();
  for (; i < text.size() && i < at + PREFIX.size() + 4 && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
    major = major * 10 + (text[i] - '0');
  if (i == at + PREFIX.size()) return std::nullopt;
  return major;
}

// The helpers an installed copy of the extension answers; none when the
// folder holds no readable metadata.
std::optional<std::vector<std::string>> helpersOf(const fs::path& folder) {
  std::ifstream in(folder / "metadata.json");
  if (!in) return std::nullopt;
  const json metadata = json::parse(in, nullptr, false);
  if (!metadata.is_object()) return std::nullopt;
  std::vector<std::string> helpers;
  if (metadata.value("vanu-helpers", json()).is_array())
    for (const json& h : metadata["vanu-helpers"])
      if (h.is_string()) helpers.push_back(h);
  return helpers;
}

bool answers(const std::optional<std::vector<std::string>>& helpers, const std::string& self) {
  return helpers && std::find(helpers->begin(), helpers->end(), self) != helpers->end();
}

}  // namespace

void reportShadowingCopy(std::ostream& err) {
  std::error_code ec;
  const std::string self = fs::canonical("/proc/self/exe", ec).string();
  if (ec) return;
  const fs::path own = extensionsFolder() / EXTENSION_UUID;
  const auto ownHelpers = helpersOf(own);
  if (!ownHelpers || answers(ownHelpers, self)) return;
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
  for (size_t from = 0; from <= list.size();) {
    const size_t to = std::min(list.find(':', from), list.size());
    const fs::path system = fs::path(list.substr(from, to - from)) / "gnome-shell/extensions" / EXTENSION_UUID;
    from = to + 1;
    if (!system.is_absolute() || !answers(helpersOf(system), self)) continue;
    err << "vanu-helper: the GNOME Shell extension in " << own.string() << " takes the place of the one in "
        << system.string() << " and does not answer " << self
        << ": remove that folder (or run vanu-helper --install-gnome-extension) and log in again.\n";
    return;
  }
}

int installExtension(std::ostream& out, std::ostream& err) {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    err << "vanu-helper: cannot tell where this executable is: " << ec.message() << "\n";
    return 1;
  }
  const auto version = run({"gnome-shell", "--version"});
  const auto shellMajor = version ? majorVersion(*version) : std::nullopt;
  if (!shellMajor) {
    err << "vanu-helper: GNOME Shell is not installed (gnome-shell --version gave no version)\n";
    return 1;
  }
  const int major = *shellMajor;

  const fs::path folder = extensionsFolder() / EXTENSION_UUID;
  fs::create_directories(folder, ec);
  if (ec) {
    err << "vanu-helper: cannot make " << folder << ": " << ec.message() << "\n";
    return 1;
  }
  // Helpers installed before keep their place: a plain and a test build
  // may both be in use.
  json helpers = json::array();
  for (const std::string& h : helpersOf(folder).value_or(std::vector<std::string>{}))
    if (h != self.string()) helpers.push_back(h);
  helpers.push_back(self.string());
  const json metadata = {{"uuid", EXTENSION_UUID},
                         {"name", "Vanu helper"},
                         {"description", "Lets the Vanu helper, and no other program, list, picture and raise windows."},
                         {"shell-version", {std::to_string(major)}},
                         {"vanu-helpers", helpers}};
  const bool modules = major >= 45;
  std::ofstream(folder / "metadata.json") << metadata.dump(2) << "\n";
  std::ofstream(folder / "extension.js") << (modules ? extension::HEAD_45 : extension::HEAD_43) << "\n"
                                         << extension::SERVICE << (modules ? extension::TAIL_45 : extension::TAIL_43);
  if (!fs::exists(folder / "extension.js")) {
    err << "vanu-helper: cannot write the extension in " << folder << "\n";
    return 1;
  }
  out << "Installed the extension for GNOME Shell " << major << " in " << folder.string() << ", answering "
      << self.string() << ".\n";

  const auto enabled = run({"gsettings", "get", "org.gnome.shell", "enabled-extensions"});
  if (!enabled) {
    err << "vanu-helper: cannot read GNOME Shell's settings (gsettings get org.gnome.shell enabled-extensions)\n";
    return 1;
  }
  std::vector<std::string> uuids = listed(*enabled);
  if (std::find(uuids.begin(), uuids.end(), EXTENSION_UUID) == uuids.end()) uuids.push_back(EXTENSION_UUID);
  std::string list = "[";
  for (size_t i = 0; i < uuids.size(); ++i) list += (i ? ", '" : "'") + uuids[i] + "'";
  list += "]";
  if (!run({"gsettings", "set", "org.gnome.shell", "enabled-extensions", list}) ||
      !run({"gsettings", "set", "org.gnome.shell", "disable-user-extensions", "false"})) {
    err << "vanu-helper: cannot enable the extension in GNOME Shell's settings\n";
    return 1;
  }
  out << "Enabled it. GNOME Shell loads it when it next starts: log out and in again.\n";
  return 0;
}

}  // namespace vanu::platform::gnome
