// The KDE set-up step in folders of the test's own: the entry it writes
// names this executable with the interfaces KWin grants, and it writes
// none (taking back its own) where the package's entry already names the
// executable, since two entries for one executable unsettle KWin's grant.
#include "platform/kde/install.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace vanu::platform::kde {
namespace {

namespace fs = std::filesystem;

// Environment variables as a test found them, put back when it ends.
class SavedEnvironment {
 public:
  explicit SavedEnvironment(std::vector<const char*> names) : names_(std::move(names)) {
    for (const char* name : names_) {
      const char* value = std::getenv(name);
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  ~SavedEnvironment() {
    for (size_t i = 0; i < names_.size(); ++i)
      if (saved_[i])
        setenv(names_[i], saved_[i]->c_str(), 1);
      else
        unsetenv(names_[i]);
  }

 private:
  std::vector<const char*> names_;
  std::vector<std::optional<std::string>> saved_;
};

struct Scratch {
  fs::path root = fs::temp_directory_path() / ("vanu-kde-install-" + std::to_string(::getpid()));
  SavedEnvironment saved{{"XDG_DATA_HOME", "XDG_DATA_DIRS", "PATH"}};
  Scratch() {
    fs::create_directories(root / "system/applications");
    setenv("XDG_DATA_HOME", (root / "user").c_str(), 1);
    setenv("XDG_DATA_DIRS", (root / "system").c_str(), 1);
    // No service cache tool here: nothing of the machine's is touched.
    setenv("PATH", (root / "bin").c_str(), 1);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  std::vector<fs::path> userEntries() const {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root / "user/applications", ec)) found.push_back(e.path());
    return found;
  }
};

std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(KdeInstall, WritesAnEntryNamingThisExecutable) {
  Scratch scratch;
  const std::string self = fs::canonical("/proc/self/exe").string();
  std::ostringstream out, err;
  EXPECT_EQ(installIntegration(out, err), 0) << err.str();
  const auto entries = scratch.userEntries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_NE(entries[0].filename(), "vanu-helper.desktop") << "never the package's name";
  const std::string text = read(entries[0]);
  EXPECT_NE(text.find("\nExec=" + self + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n"), std::string::npos);
  EXPECT_NE(text.find("X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n"), std::string::npos);
  EXPECT_NE(out.str().find("not refreshed"), std::string::npos) << "says the cache still needs a new login";
  // Again: the same entry, not a second.
  EXPECT_EQ(installIntegration(out, err), 0);
  EXPECT_EQ(scratch.userEntries().size(), 1u);

  // Once the package's entry names it, the user's own goes.
  std::ofstream(scratch.root / "system/applications/vanu-helper.desktop") << desktopEntryFor(self);
  std::ostringstream again;
  EXPECT_EQ(installIntegration(again, err), 0);
  EXPECT_TRUE(scratch.userEntries().empty());
  EXPECT_NE(again.str().find("nothing to write"), std::string::npos) << again.str();
}

// KDE Frameworks 6 reads desktop entries through the applications menu
// the session's prefix names, from the user's menus folder or the
// system's; the set-up step says which file is missing.
TEST(KdeInstall, TheApplicationsMenuIsLookedForByItsPrefix) {
  const fs::path root = fs::temp_directory_path() / ("vanu-kde-menu-" + std::to_string(::getpid()));
  const SavedEnvironment saved({"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_MENU_PREFIX"});
  setenv("XDG_CONFIG_HOME", (root / "user").c_str(), 1);
  const std::string dirs = (root / "a").string() + ":" + (root / "b").string();
  setenv("XDG_CONFIG_DIRS", dirs.c_str(), 1);
  setenv("XDG_MENU_PREFIX", "plasma-", 1);
  EXPECT_EQ(missingApplicationsMenu(), "plasma-applications.menu");
  fs::create_directories(root / "b/menus");
  std::ofstream(root / "b/menus/applications.menu") << "<Menu/>";
  EXPECT_EQ(missingApplicationsMenu(), "plasma-applications.menu") << "another prefix's menu is not it";
  std::ofstream(root / "b/menus/plasma-applications.menu") << "<Menu/>";
  EXPECT_EQ(missingApplicationsMenu(), std::nullopt) << "found in the second system folder";
  unsetenv("XDG_MENU_PREFIX");
  EXPECT_EQ(missingApplicationsMenu(), std::nullopt);
  fs::remove(root / "b/menus/applications.menu");
  EXPECT_EQ(missingApplicationsMenu(), "applications.menu");
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace
}  // namespace vanu::platform::kde
