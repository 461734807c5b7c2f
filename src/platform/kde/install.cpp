#include "platform/kde/install.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace vanu::platform::kde {

namespace fs = std::filesystem;

namespace {

// The package's entry, for all users.
constexpr const char* PACKAGE_ENTRY = "vanu-helper.desktop";

// The user's entry for one executable: named after it and its path, so
// that it never hides the package's entry (a user's entry of the same name
// would, and take the installed helper's grant away) nor another build's.
std::string entryNameFor(const std::string& self) {
  std::uint32_t hash = 2166136261U;  // FNV-1a
  for (const unsigned char c : self) hash = (hash ^ c) * 16777619U;
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", hash);
  return fs::path(self).filename().string() + "-" + hex + ".desktop";
}

// A base folder of the user's, by its variable or under HOME, and the
// system's, from their variable's list or its default.
fs::path userFolder(const char* variable, const char* underHome) {
  const char* set = std::getenv(variable);
  if (set && *set) return set;
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : "") / underHome;
}

std::vector<fs::path> systemFolders(const char* variable, const char* defaults) {
  const char* dirs = std::getenv(variable);
  std::stringstream list(dirs && *dirs ? dirs : defaults);
  std::vector<fs::path> folders;
  for (std::string dir; std::getline(list, dir, ':');)
    if (!dir.empty()) folders.emplace_back(dir);
  return folders;
}

fs::path userApplications() { return userFolder("XDG_DATA_HOME", ".local/share") / "applications"; }

std::vector<fs::path> systemApplications() {
  std::vector<fs::path> folders = systemFolders("XDG_DATA_DIRS", "/usr/local/share:/usr/share");
  for (fs::path& folder : folders) folder /= "applications";
  return folders;
}

// Whether an entry's Exec line names `self` (its first word).
bool names(const fs::path& entry, const std::string& self) {
  std::ifstream in(entry);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Exec=", 0) == 0) return line.substr(5, line.find(' ', 5) - 5) == self;
  return false;
}

// KDE's service cache, rebuilt by whichever Plasma's tool is installed;
// the tool that ran, none when none did.
std::optional<std::string> refreshServiceCache() {
  for (const char* tool : {"kbuildsycoca6", "kbuildsycoca5"}) {
    std::vector<char*> argv{const_cast<char*>(tool), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, tool, nullptr, nullptr, argv.data(), environ) != 0) continue;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return tool;
  }
  return std::nullopt;
}

// After the cache was rebuilt: KWin 6 sees the entry only through an
// applications menu; what is missing is said, and the step counts as
// failed.
int refreshedOrSaid(std::ostream& out, std::ostream& err, const char* done) {
  const auto tool = refreshServiceCache();
  if (!tool) {
    out << "KDE's service cache was not refreshed (no kbuildsycoca); " << done << "\n";
    return 0;
  }
  if (*tool == "kbuildsycoca6")
    if (const auto menu = missingApplicationsMenu()) {
      err << "vanu-helper: KDE Frameworks 6 finds desktop entries only through an applications menu, and there is no "
          << *menu << " in ~/.config/menus or /etc/xdg/menus, so KWin will not see the entry. A Plasma session has "
                      "one (plasma-workspace's plasma-applications.menu, with XDG_MENU_PREFIX=plasma-).\n";
      return 1;
    }
  return 0;
}

}  // namespace

std::string desktopEntryFor(const std::string& path) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Vanu helper\n"
         "Comment=Desktop helper of the Vanu clinical assistant\n"
         "Exec=" + path + "\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n"
         "X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n";
}

int installIntegration(std::ostream& out, std::ostream& err) {
  std::error_code ec;
  const std::string self = fs::canonical("/proc/self/exe", ec).string();
  if (ec || self.find_first_of(" \t\n\"'\\%") != std::string::npos) {
    err << "vanu-helper: cannot name this executable in a desktop entry: " << (ec ? ec.message() : self) << "\n";
    return 1;
  }
  const fs::path mine = userApplications() / entryNameFor(self);
  for (const fs::path& folder : systemApplications())
    if (names(folder / PACKAGE_ENTRY, self)) {
      // The package's entry grants it already; a second one would unsettle
      // KWin's grant.
      if (fs::exists(mine) && names(mine, self)) fs::remove(mine, ec);
      out << "The entry " << (folder / PACKAGE_ENTRY).string() << " already names " << self << "; nothing to write.\n";
      return refreshedOrSaid(out, err, "log out and in again.");
    }
  fs::create_directories(mine.parent_path(), ec);
  const fs::path partial = mine.string() + ".partial";
  {
    std::ofstream file(partial, std::ios::trunc);
    file << desktopEntryFor(self);
    if (!file.flush()) {
      err << "vanu-helper: cannot write " << partial.string() << "\n";
      return 1;
    }
  }
  fs::rename(partial, mine, ec);
  if (ec) {
    err << "vanu-helper: cannot write " << mine.string() << ": " << ec.message() << "\n";
    return 1;
  }
  out << "Wrote " << mine.string() << ": KWin lets " << self
      << " send input and take pictures of windows.\n";
  return refreshedOrSaid(out, err, "log out and in again for KWin to see it.");
}

std::optional<std::string> missingApplicationsMenu() {
  const char* prefix = std::getenv("XDG_MENU_PREFIX");
  const std::string name = std::string(prefix ? prefix : "") + "applications.menu";
  std::vector<fs::path> folders = systemFolders("XDG_CONFIG_DIRS", "/etc/xdg");
  folders.insert(folders.begin(), userFolder("XDG_CONFIG_HOME", ".config"));
  std::error_code ec;
  for (const fs::path& folder : folders)
    if (fs::is_regular_file(folder / "menus" / name, ec)) return std::nullopt;
  return name;
}

}  // namespace vanu::platform::kde
