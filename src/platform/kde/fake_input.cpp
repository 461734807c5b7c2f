#include "platform/kde/fake_input.h"

#include <linux/input-event-codes.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstring>
#include <string>

#include "fake-input-client.h"
#include "idle-client.h"
#include "platform/linux/keysyms.h"

namespace vanu::platform::kde {

namespace {

// The idle protocol says "idle" once no input has come for this long.
constexpr auto IDLE_NOTICE = std::chrono::milliseconds(200);
// A wheel click, in the units of a pointer axis (degrees of the wheel).
constexpr double WHEEL_CLICK = 15;
// The keymap KWin hands over is a few tens of kilobytes.
constexpr std::uint32_t MAX_KEYMAP_BYTES = 4u << 20;

FakeInput& of(void* data) { return *static_cast<FakeInput*>(data); }

const wl_registry_listener REGISTRY = {
    [](void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
      of(data).takeGlobal(registry, name, interface, version);
    },
    [](void*, wl_registry*, std::uint32_t) {},
};

const wl_keyboard_listener KEYBOARD = {
    [](void* data, wl_keyboard*, std::uint32_t format, int fd, std::uint32_t size) {
      if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1)
        of(data).takeKeymap(fd, size);
      else
        close(fd);
    },
    [](void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {},
    [](void*, wl_keyboard*, std::uint32_t, wl_surface*) {},
    [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
    [](void* data, wl_keyboard*, std::uint32_t, std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked,
       std::uint32_t group) { of(data).takeGroup(depressed, latched, locked, group); },
    [](void*, wl_keyboard*, std::int32_t, std::int32_t) {},
};

const wl_output_listener OUTPUT = {
    [](void* data, wl_output* output, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t, std::int32_t,
       const char*, const char*, std::int32_t) {
      of(data).takeOutput(output, [&](FakeInput::Output& o) { o.corner = Point{double(x), double(y)}; });
    },
    [](void* data, wl_output* output, std::uint32_t flags, std::int32_t width, std::int32_t height, std::int32_t) {
      if (flags & WL_OUTPUT_MODE_CURRENT)
        of(data).takeOutput(output, [&](FakeInput::Output& o) { o.mode = Size{double(width), double(height)}; });
    },
    [](void*, wl_output*) {},
    [](void* data, wl_output* output, std::int32_t factor) {
      if (factor > 0) of(data).takeOutput(output, [&](FakeInput::Output& o) { o.scale = factor; });
    },
    [](void*, wl_output*, const char*) {},
    [](void*, wl_output*, const char*) {},
};

const org_kde_kwin_idle_timeout_listener IDLE = {
    [](void* data, org_kde_kwin_idle_timeout*) { of(data).takeIdle(true); },
    [](void* data, org_kde_kwin_idle_timeout*) { of(data).takeIdle(false); },
};

}  // namespace

std::unique_ptr<FakeInput> FakeInput::open() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return nullptr;
  std::unique_ptr<FakeInput> input(new FakeInput(display));
  input->context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  input->registry_ = wl_display_get_registry(display);
  wl_registry_add_listener(input->registry_, &REGISTRY, input.get());
  // The globals, then what binding them brought (the keymap).
  wl_display_roundtrip(display);
  if (input->seat_) {
    input->keyboard_ = wl_seat_get_keyboard(input->seat_);
    wl_keyboard_add_listener(input->keyboard_, &KEYBOARD, input.get());
    if (input->idle_) {
      input->idleTimeout_ = org_kde_kwin_idle_get_idle_timeout(
          input->idle_, input->seat_, static_cast<std::uint32_t>(IDLE_NOTICE.count()));
      org_kde_kwin_idle_timeout_add_listener(input->idleTimeout_, &IDLE, input.get());
    }
  }
  if (input->fake_)
    org_kde_kwin_fake_input_authenticate(input->fake_, "Vanu", "Vanu acts in the health record for the clinician");
  wl_display_roundtrip(display);
  input->reader_ = std::thread([raw = input.get()] {
    // Events are read as they come, with a wake-up now and then to see
    // whether the helper is stopping.
    while (!raw->stopping_) {
      while (wl_display_prepare_read(raw->display_) != 0) wl_display_dispatch_pending(raw->display_);
      wl_display_flush(raw->display_);
      pollfd fd{wl_display_get_fd(raw->display_), POLLIN, 0};
      if (poll(&fd, 1, 100) > 0) {
        if (wl_display_read_events(raw->display_) != 0) break;
      } else {
        wl_display_cancel_read(raw->display_);
      }
      if (wl_display_dispatch_pending(raw->display_) < 0) break;
    }
  });
  return input;
}

FakeInput::~FakeInput() {
  stopping_ = true;
  if (reader_.joinable()) reader_.join();
  if (idleTimeout_) org_kde_kwin_idle_timeout_release(idleTimeout_);
  if (idle_) org_kde_kwin_idle_destroy(idle_);
  if (fake_) org_kde_kwin_fake_input_destroy(fake_);
  if (keyboard_) wl_keyboard_destroy(keyboard_);
  if (seat_) wl_seat_destroy(seat_);
  for (const Output& o : outputs_) wl_output_destroy(o.output);
  if (registry_) wl_registry_destroy(registry_);
  wl_display_disconnect(display_);
  xkb_state_unref(xkb_.scratch);
  xkb_keymap_unref(xkb_.keymap);
  xkb_context_unref(context_);
}

void FakeInput::takeGlobal(wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
  const std::string which = interface;
  if (which == org_kde_kwin_fake_input_interface.name && version >= 4)
    fake_ = static_cast<org_kde_kwin_fake_input*>(wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
  else if (which == wl_seat_interface.name && !seat_)
    seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  else if (which == wl_output_interface.name && version >= 2) {
    auto* output = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 2));
    wl_output_add_listener(output, &OUTPUT, this);
    takeOutput(output, [](Output&) {});
  } else if (which == org_kde_kwin_idle_interface.name)
    idle_ = static_cast<org_kde_kwin_idle*>(wl_registry_bind(registry, name, &org_kde_kwin_idle_interface, 1));
}

void FakeInput::takeOutput(wl_output* output, const std::function<void(Output&)>& change) {
  std::lock_guard lock(mutex_);
  for (Output& o : outputs_)
    if (o.output == output) return change(o);
  change(outputs_.emplace_back(Output{output, {}, {}, 1}));
}

double FakeInput::pixelsAt(Point p) {
  std::lock_guard lock(mutex_);
  for (const Output& o : outputs_) {
    // The output spans its mode over its scale in the compositor's units.
    const Rect area = Rect::make(o.corner.x, o.corner.y, o.mode.width / o.scale, o.mode.height / o.scale);
    if (contains(area, p)) return o.scale;
  }
  return 1;
}

void FakeInput::takeKeymap(int fd, std::uint32_t size) {
  if (size == 0 || size > MAX_KEYMAP_BYTES) {
    close(fd);
    return;
  }
  void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (text == MAP_FAILED) return;
  // The text ends with its terminating zero, within `size`.
  xkb_keymap* keymap = xkb_keymap_new_from_buffer(context_, static_cast<const char*>(text),
                                                  strnlen(static_cast<const char*>(text), size),
                                                  XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
  munmap(text, size);
  xkb_state* scratch = keymap ? xkb_state_new(keymap) : nullptr;
  if (!scratch) {
    xkb_keymap_unref(keymap);
    return;
  }
  // For each core modifier, a key that shifts a level and sets it.
  std::array<std::optional<std::uint32_t>, 8> modifierKeys{};
  for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap); ++code) {
    const xkb_keysym_t* syms = nullptr;
    if (xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &syms) != 1 || !keysyms::shiftsALevel(syms[0])) continue;
    xkb_state* tried = xkb_state_new(keymap);
    xkb_state_update_key(tried, code, XKB_KEY_DOWN);
    const xkb_mod_mask_t mask = xkb_state_serialize_mods(tried, XKB_STATE_MODS_DEPRESSED);
    xkb_state_unref(tried);
    for (size_t bit = 0; bit < modifierKeys.size(); ++bit)
      if ((mask & (1U << bit)) && !modifierKeys[bit]) modifierKeys[bit] = code;
  }
  std::lock_guard lock(mutex_);
  xkb_state_unref(xkb_.scratch);
  xkb_keymap_unref(xkb_.keymap);
  xkb_.keymap = keymap;
  xkb_.scratch = scratch;
  xkb_.modifierKeys = modifierKeys;
}

void FakeInput::takeGroup(std::uint32_t, std::uint32_t, std::uint32_t locked, std::uint32_t group) {
  std::lock_guard lock(mutex_);
  xkb_.locked = locked;
  xkb_.group = group;
}

void FakeInput::takeIdle(bool idle) {
  std::lock_guard lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  lastInput_ = idle ? now - IDLE_NOTICE : now;
  idleNow_ = idle;
}

std::optional<std::chrono::milliseconds> FakeInput::idleTime() {
  std::lock_guard lock(mutex_);
  if (!lastInput_) return std::nullopt;
  // Not idle: input came within the notice's time.
  if (!idleNow_) return std::chrono::milliseconds(0);
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - *lastInput_);
}

void FakeInput::flush() { wl_display_flush(display_); }

void FakeInput::move(Point to) {
  std::lock_guard lock(mutex_);
  if (!fake_) return;
  org_kde_kwin_fake_input_pointer_motion_absolute(fake_, wl_fixed_from_double(to.x), wl_fixed_from_double(to.y));
  flush();
  pointer_ = to;
}

void FakeInput::button(int number, bool down) {
  const std::uint32_t code = number == 3 ? BTN_RIGHT : number == 2 ? BTN_MIDDLE : BTN_LEFT;
  std::lock_guard lock(mutex_);
  if (!fake_) return;
  org_kde_kwin_fake_input_button(fake_, code, down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
  flush();
}

void FakeInput::wheel(int clicks) {
  std::lock_guard lock(mutex_);
  if (!fake_) return;
  // The axis counts downwards.
  org_kde_kwin_fake_input_axis(fake_, WL_POINTER_AXIS_VERTICAL_SCROLL, wl_fixed_from_double(-clicks * WHEEL_CLICK));
  flush();
}

void FakeInput::key(std::uint32_t keysym, bool down) {
  std::lock_guard lock(mutex_);
  if (!fake_ || !xkb_.keymap) return;
  // Evdev codes are XKB's less eight.
  auto press = [&](std::uint32_t code, bool pressed) {
    org_kde_kwin_fake_input_keyboard_key(fake_, code - 8,
                                         pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
  };
  if (down) {
    const auto stroke = keysyms::strokeIn(xkb_, keysym, 0xffff);
    if (!stroke) return;
    for (const std::uint32_t modifier : stroke->modifiers) press(modifier, true);
    press(stroke->keycode, true);
    held_[keysym] = *stroke;
  } else {
    const auto it = held_.find(keysym);
    if (it == held_.end()) return;
    press(it->second.keycode, false);
    for (auto m = it->second.modifiers.rbegin(); m != it->second.modifiers.rend(); ++m) press(*m, false);
    held_.erase(it);
  }
  flush();
}

std::optional<Point> FakeInput::pointer() {
  std::lock_guard lock(mutex_);
  return pointer_;
}

}  // namespace vanu::platform::kde
