// Typing on the keyboard layouts clinicians use, in both browsers: a page
// takes typed keys only, so each character must come from the key and
// level that make it on the layout in use now, set before the helper
// started or switched while it runs (a new keymap, or another group of the
// same one). The page reports each field's value once typing pauses; that
// report, not the helper's reply, is what counts. A type that fails leaves
// the field as it was.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/browser.h"
#include "desktop/session.h"
#include "support/process.h"

namespace vanu {
namespace {

using nlohmann::json;
using test::Browser;
using test::elementNamed;
namespace fs = std::filesystem;

// Sets the display's keyboard as a person's desktop would on a switch.
void setLayout(const std::string& layouts) {
  const std::string command = "setxkbmap -layout " + layouts;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Locks the keyboard's group, as a layout switch within one keymap does.
void lockGroup(std::uint8_t group) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  std::free(xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, 1, 0), nullptr));
  std::free(xcb_request_check(c, xcb_xkb_latch_lock_state_checked(c, XCB_XKB_ID_USE_CORE_KBD, 0, 0, 1, group, 0, 0,
                                                                  0)));
  xcb_disconnect(c);
}

struct Typed {
  const char* layouts;
  std::optional<std::uint8_t> group;  // locked after the keymap is set
  const char* text;
};

const Typed GERMAN = {"de", std::nullopt, "Zürich yz @ € ß Ä 500 mg"};
const Typed FRENCH = {"fr", std::nullopt, "Amoxicilline àéç 250 mg @ q"};

class Layouts : public ::testing::TestWithParam<Browser> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.started()) << "http.server did not start";
    profile = fs::temp_directory_path() / ("vanu-layouts-" + std::to_string(getpid()));
    setLayout("us");
    browser = test::startBrowser(GetParam(), server.url("layouts.html"), profile);
    ASSERT_GT(browser.pid, 0);
  }
  void TearDown() override {
    browser = {};
    std::error_code ec;
    fs::remove_all(profile, ec);
    setLayout("us");
  }

  // The note field of a fresh snapshot, through `session`.
  json field(test::Session& session, const std::string& name) {
    if (!window.is_object()) window = test::windowTitled(session, "Layouts", std::chrono::seconds(60));
    if (!window.is_object()) return nullptr;
    return elementNamed(test::snapshotWith(session, window, "textfield", name), "textfield", name);
  }
  json type(test::Session& session, const std::string& name, const std::string& text) {
    const json e = field(session, name);
    if (!e.is_object()) return json{{"no field", name}};
    return session.performInFront(window, {{"action", "type"}, {"elementId", e["id"]}, {"text", text}});
  }
  void typeAndConfirm(test::Session& session, const Typed& typed, const char* when) {
    const json reply = type(session, "Note", typed.text);
    EXPECT_EQ(reply.value("ok", false), true) << typed.layouts << " " << when << ": " << reply.dump();
    EXPECT_EQ(server.latest("note"), typed.text) << typed.layouts << " " << when;
  }
  void switchTo(const Typed& typed) {
    setLayout(typed.layouts);
    if (typed.group) lockGroup(*typed.group);
  }

  test::PageServer server;
  fs::path profile;
  test::Child browser;
  json window;
};

TEST_P(Layouts, TextArrivesExactlyOnEachLayout) {
  // Set before the helper starts.
  switchTo(GERMAN);
  {
    test::Session session;
    typeAndConfirm(session, GERMAN, "before the start");
  }
  // Switched while it runs: another keymap, then another group of one.
  test::Session session;
  const std::vector<Typed> switched = {
      FRENCH,
      {"us", std::nullopt, GERMAN.text},  // characters the US layout lacks
      {"us,fr", 1, FRENCH.text},
      {"fr,de", 1, GERMAN.text},
  };
  for (const Typed& typed : switched) {
    switchTo(typed);
    typeAndConfirm(session, typed, "switched while running");
  }
}

TEST_P(Layouts, AFailedTypeLeavesTheFieldAsItWas) {
  // The dose field holds "2" and takes four characters at most, so the
  // text cannot arrive whole.
  test::Session session;
  const json reply = type(session, "Dose", "250 mg");
  EXPECT_EQ(reply.value("ok", true), false) << reply.dump();
  // No report at all: the field never changed.
  EXPECT_EQ(server.latest("dose").value_or("2"), "2") << "the page's last word on the field";
  const json dose = field(session, "Dose");
  EXPECT_EQ(dose.value("value", ""), "2") << dose.dump();
}

// On GNOME's Wayland session the layout is the one chosen in GNOME's
// settings, and keys reach a page through mutter, which maps each keysym
// through its own keymap: Firefox as a Wayland client, each text typed
// after the layout is switched. A character the layout lacks cannot be
// typed there at all (mutter drops it): the type fails and the field is
// put back.
TEST(WaylandLayouts, PageTypedExactlyOnEachLayout) {
  ASSERT_NE(std::getenv("WAYLAND_DISPLAY"), nullptr) << "runs inside scripts/desktop wayland";
  test::PageServer server;
  ASSERT_TRUE(server.started());
  const fs::path profile = fs::temp_directory_path() / ("vanu-wayland-layouts-" + std::to_string(getpid()));
  setenv("MOZ_ENABLE_WAYLAND", "1", 1);
  test::Child browser = test::startBrowser(Browser::firefox, server.url("layouts.html"), profile);
  unsetenv("MOZ_ENABLE_WAYLAND");
  test::Session session;
  const json window = test::windowTitled(session, "Layouts", std::chrono::seconds(60));
  ASSERT_TRUE(window.is_object()) << "Firefox shows the page";
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  const bool kde = desktop && std::string(desktop) == "KDE";
  // As each desktop's settings choose a layout: GNOME's input sources;
  // Plasma's keyboard file, which KWin reads again when told.
  auto use = [&](const char* layouts) {
    if (kde) {
      const fs::path config = fs::path(std::getenv("HOME")) / ".config";
      fs::create_directories(config);
      std::ofstream(config / "kxkbrc") << "[Layout]\nLayoutList=" << layouts << "\nUse=true\n";
      return std::system("dbus-send --session --type=signal /Layouts org.kde.keyboard.reloadConfig");
    }
    return std::system(
        (std::string("gsettings set org.gnome.desktop.input-sources sources \"[('xkb', '") + layouts + "')]\"").c_str());
  };
  auto type = [&](const char* layouts, const std::string& text) {
    EXPECT_EQ(use(layouts), 0) << layouts;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const json note = elementNamed(test::snapshotWith(session, window, "textfield", "Note"), "textfield", "Note");
    if (!note.is_object()) return json{{"no field", "Note"}};
    return session.performInFront(window, {{"action", "type"}, {"elementId", note["id"]}, {"text", text}});
  };
  for (const Typed& typed : {GERMAN, FRENCH}) {
    const json reply = type(typed.layouts, typed.text);
    EXPECT_EQ(reply.value("ok", false), true) << typed.layouts << ": " << reply.dump();
    EXPECT_EQ(server.latest("note"), typed.text) << typed.layouts;
  }
  EXPECT_EQ(type("us", "Plain 500 mg").value("ok", false), true);
  const json refused = type("us", GERMAN.text);
  EXPECT_EQ(refused.value("error", ""), "Vanu couldn't type into that field.") << refused.dump();
  EXPECT_EQ(server.latest("note"), "Plain 500 mg") << "the field as it was";
  (void)use("us");
  browser = {};
  std::error_code ec;
  fs::remove_all(profile, ec);
}

INSTANTIATE_TEST_SUITE_P(Browsers, Layouts, ::testing::Values(Browser::chromium, Browser::firefox),
                         [](const auto& browser) { return std::string(test::nameOf(browser.param)); });

}  // namespace
}  // namespace vanu
