// KWin, KDE Plasma's compositor, on Wayland: the windows it manages (front
// to back, with their frame and buffer rectangles and the focus) and
// bringing one forward, from small scripts the helper has KWin run (its
// scripting over D-Bus asks for no set-up and no consent), and a picture of
// a window through its ScreenShot2 interface, which KWin grants only to an
// executable named by an installed desktop entry (install.h).
//
// A script reports back by calling the helper's own connection, by its
// unique name, which no other program can own; the call must come from
// KWin and carry the token of the script the helper wrote. One connection
// to the session bus, safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/dbus/dbus.h"
#include "platform/kde/xwayland.h"
#include "platform/linux/top_levels.h"

namespace vanu::platform::kde {

// A picture of a window: its pixels as KWin drew them, a 0xAARRGGBB word
// each in native byte order, row after row (what cairo's RGB24 reads).
struct WindowPicture {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
};

class KWin final : public TopLevels {
 public:
  // None when KWin does not answer on the session bus.
  static std::unique_ptr<KWin> open();

  // Where each window's pixels per unit come from (the outputs' scales,
  // which KWin's scripting does not tell); 1 without.
  void measurePixelsWith(std::function<double(Point)> pixelsAt) { pixelsAt_ = std::move(pixelsAt); }

  std::vector<TopLevel> windows() override;
  std::optional<std::uint32_t> activeWindow() override;
  void activate(std::uint32_t window) override;

  // Whether KWin lets the helper take pictures of windows: it refuses an
  // executable no desktop entry names.
  bool mayCapture();
  // The window's buffer alone, at its own pixels; none with the reason in
  // `error`.
  std::optional<WindowPicture> picture(std::uint32_t window, std::string& error);

 private:
  explicit KWin(std::unique_ptr<dbus::Connection> bus) : bus_(std::move(bus)) {}
  // Has KWin run the script made for the helper's bus name and a fresh
  // token, and returns what it reported; none when it did not in time.
  using ScriptFor = std::function<std::string(const std::string& service, const std::string& token)>;
  std::optional<std::string> run(const ScriptFor& scriptFor);
  // The window's id in KWin's words (a UUID), for one of the helper's.
  std::optional<std::string> uuidOf(std::uint32_t window);

  std::unique_ptr<dbus::Connection> bus_;
  std::function<double(Point)> pixelsAt_;
  std::mutex mutex_;
  // The unique name of KWin's connection, the only sender a report is
  // taken from; read again once a report did not come.
  std::optional<std::string> kwinName_;
  std::uint64_t scripts_ = 0;
  bool plasma6Paths_ = true;  // a script's object named as Plasma 6 names it
  // KWin names windows by UUIDs; the helper by numbers, given in the order
  // windows are first seen and never reused.
  std::map<std::string, std::uint32_t> numbers_;
  std::optional<bool> mayCapture_;
  std::unique_ptr<Xwayland> xwayland_;  // opened when first needed
};

// What a script reports to the helper: a call of `Report` on `path` of
// `service` with the token and a JSON text. The window list's and the
// activation's bodies work on Plasma 5 (workspace.clientList(),
// activeClient) and Plasma 6 (windowList(), activeWindow) alike.
std::string windowsScript(const std::string& service, const std::string& token);
std::string activateScript(const std::string& service, const std::string& token, const std::string& uuid);

// Whether KWin's answer to a picture asked of it shows that it grants
// pictures to the helper: a picture, or an error of its ScreenShot2
// interface other than its refusal of the caller (a window it does not
// know). Any other error (no such object, interface or service: a KWin
// without its screenshot effect, as it runs without a render node) grants
// nothing. None while nothing was answered, or the call timed out.
std::optional<bool> grantShownBy(bool pictured, const char* errorName);

// The windows as the window script reports them (its JSON), numbered
// through `numbers`; for the tests too. Where the script could not tell
// an X11 window (KWin 6), `xwaylandClients` gives the processes that have
// windows on Xwayland; it is asked at most once.
std::vector<TopLevel> topLevelsOf(const std::string& json, std::map<std::string, std::uint32_t>& numbers,
                                  const std::function<std::set<int>()>& xwaylandClients = {});

}  // namespace vanu::platform::kde
