// Real input on KDE Plasma's Wayland session through KWin's fake-input
// protocol (org_kde_kwin_fake_input): pointer moves to absolute positions,
// buttons, the wheel, and keys by their evdev codes, which the keymap KWin
// hands its clients translates keysyms into (the key and level shifts that
// type each character on the layout in use). KWin offers the protocol only
// to an executable an installed desktop entry names (install.h).
//
// The same connection counts the person's pause: KWin's idle protocol
// says when no input has come for a moment, and when input came again.
// Its own Wayland connection, read on a thread of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/linux/wayland_desktop.h"
#include "platform/linux/xkb_strokes.h"

struct wl_display;
struct wl_registry;
struct wl_seat;
struct wl_keyboard;
struct wl_output;
struct org_kde_kwin_fake_input;
struct org_kde_kwin_idle;
struct org_kde_kwin_idle_timeout;
struct xkb_context;

namespace vanu::platform::kde {

class FakeInput final : public KeysymInput {
 public:
  // None when the compositor cannot be reached. `granted()` tells whether
  // KWin offers the protocol.
  static std::unique_ptr<FakeInput> open();
  ~FakeInput() override;
  FakeInput(const FakeInput&) = delete;
  FakeInput& operator=(const FakeInput&) = delete;

  bool granted() const { return fake_ != nullptr; }

  void move(Point to) override;
  void button(int number, bool down) override;
  void wheel(int clicks) override;
  // A keysym the layout lacks is not typed: Wayland has no way to give a
  // key another meaning for a while, and the read-back tells.
  void key(std::uint32_t keysym, bool down) override;
  std::optional<Point> pointer() override;

  // How long no input has come, the helper's own included; none until the
  // idle protocol has said.
  std::optional<std::chrono::milliseconds> idleTime();
  // How many of its output's pixels one of the compositor's units is at
  // `p` (the output's scale); 1 off every output.
  double pixelsAt(Point p);

  // Wayland's callbacks, which reach the object through these.
  void takeGlobal(wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version);
  void takeKeymap(int fd, std::uint32_t size);
  void takeGroup(std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked, std::uint32_t group);
  void takeIdle(bool idle);
  // An output's place in the compositor's coordinates, its current mode
  // in pixels, and its scale, as wl_output tells them.
  struct Output {
    wl_output* output = nullptr;
    Point corner;
    Size mode;
    double scale = 1;
  };
  void takeOutput(wl_output* output, const std::function<void(Output&)>& change);

 private:
  explicit FakeInput(wl_display* display) : display_(display) {}
  void flush();

  wl_display* display_;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  wl_keyboard* keyboard_ = nullptr;
  org_kde_kwin_fake_input* fake_ = nullptr;
  org_kde_kwin_idle* idle_ = nullptr;
  org_kde_kwin_idle_timeout* idleTimeout_ = nullptr;
  xkb_context* context_ = nullptr;

  std::mutex mutex_;  // the keyboard below, and requests
  keysyms::XkbKeyboard xkb_;
  // The keys pressed for each keysym held, with the level shifts pressed
  // for it, so that its release lets go of the same keys.
  std::map<std::uint32_t, keysyms::XkbStroke> held_;
  std::optional<Point> pointer_;
  std::vector<Output> outputs_;

  // When input last came, as the idle protocol tells it; none before it
  // has said anything.
  std::optional<std::chrono::steady_clock::time_point> lastInput_;
  bool idleNow_ = false;

  std::atomic<bool> stopping_{false};
  std::thread reader_;
};

}  // namespace vanu::platform::kde
