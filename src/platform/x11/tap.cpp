#include "platform/x11/tap.h"

#include <unistd.h>
#include <xcb/xinput.h>

#include <atomic>
#include <cstdlib>

#include "platform/linux/keysyms.h"
#include "platform/x11/xcb.h"
#include "platform/queues.h"

namespace vanu::platform::x11 {

namespace {

class XInputTap final : public EventTap {
 public:
  XInputTap(xcb_connection_t* c, std::uint8_t opcode, std::uint64_t mask, Callback callback, Input& input)
      : connection_(c), opcode_(opcode), mask_(mask), callback_(std::move(callback)), input_(input) {}
  ~XInputTap() override {
    if (runLoop_ && watch_) runLoop_->unwatch(watch_);
    xcb_disconnect(connection_);
  }

  void attach(RunLoop& runLoop) override {
    runLoop_ = &runLoop;
    watch_ = runLoop.watch(xcb_get_file_descriptor(connection_), [this] { drain(); });
  }
  void enable(bool on) override { enabled_ = on; }

 private:
  void drain() {
    while (xcb_generic_event_t* raw = xcb_poll_for_event(connection_)) {
      Reply<xcb_generic_event_t> owned(raw, &std::free);
      if ((raw->response_type & 0x7f) != XCB_GE_GENERIC) continue;
      const auto* ge = reinterpret_cast<const xcb_ge_generic_event_t*>(raw);
      if (ge->extension != opcode_) continue;
      const auto* event = reinterpret_cast<const xcb_input_raw_key_press_event_t*>(raw);
      switch (ge->event_type) {
        case XCB_INPUT_RAW_KEY_PRESS:
          key(event->detail, true);
          break;
        case XCB_INPUT_RAW_KEY_RELEASE:
          key(event->detail, false);
          break;
        case XCB_INPUT_RAW_BUTTON_PRESS:
          button(event->detail);
          break;
        default:
          break;
      }
    }
  }

  void key(std::uint32_t keycode, bool down) {
    const std::uint32_t keysym = input_.keysymOf(static_cast<std::uint8_t>(keycode)).value_or(0);
    // Modifier state, kept from the presses and releases seen.
    if (keysym == keysyms::XK_SHIFT_L || keysym == keysyms::XK_SHIFT_R) shift_ = down;
    if (keysym == keysyms::XK_CONTROL_L || keysym == keysyms::XK_CONTROL_R) control_ = down;
    const auto posted = down ? input_.takePosted(true, keycode) : std::nullopt;
    if (!down) return;
    Event event;
    event.type = EventType::keyDown;
    event.keyCode = input_.peerKeyCodeOf(static_cast<std::uint8_t>(keycode)).value_or(0xffff);
    event.flags = (shift_ ? kCGEventFlagMaskShift : 0) | (control_ ? kCGEventFlagMaskControl : 0);
    mark(event, posted);
    deliver(event);
  }

  void button(std::uint32_t number) {
    // The wheel's clicks are buttons 4 to 7; they press nothing.
    if (number < 1 || number > 3) return;
    const auto posted = input_.takePosted(false, number);
    Event event;
    event.type = number == 1 ? EventType::leftMouseDown : number == 3 ? EventType::rightMouseDown
                                                                       : EventType::otherMouseDown;
    event.location = input_.pointer().value_or(Point{});
    mark(event, posted);
    deliver(event);
  }

  static void mark(Event& event, const std::optional<Posted>& posted) {
    if (!posted) return;
    event.fields[kCGEventSourceUserData] = posted->userData;
    event.fields[kCGEventSourceUnixProcessID] = getpid();
  }

  void deliver(const Event& event) {
    if (!enabled_ || !(mask_ & (std::uint64_t{1} << static_cast<std::uint32_t>(event.type)))) return;
    callback_(event.type, event);
  }

  xcb_connection_t* connection_;
  std::uint8_t opcode_;
  std::uint64_t mask_;
  Callback callback_;
  Input& input_;
  RunLoop* runLoop_ = nullptr;
  int watch_ = 0;
  std::atomic<bool> enabled_{false};
  bool shift_ = false;
  bool control_ = false;
};

}  // namespace

std::unique_ptr<EventTap> openTap(std::uint64_t mask, EventTap::Callback callback, Input& input) {
  int screen = 0;
  xcb_connection_t* c = connectDisplay(screen);
  if (!c) return nullptr;
  const auto* ext = xcb_get_extension_data(c, &xcb_input_id);
  auto version = ext && ext->present
                     ? reply(xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr))
                     : Reply<xcb_input_xi_query_version_reply_t>(nullptr, &std::free);
  if (!version || version->major_version < 2 || (version->major_version == 2 && version->minor_version < 2)) {
    xcb_disconnect(c);
    return nullptr;
  }
  const xcb_window_t root = rootOf(c, screen);
  // Every master device's raw presses, whichever window has the focus.
  struct {
    xcb_input_event_mask_t head;
    std::uint32_t bits;
  } selection{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
              XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE |
                  XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS};
  xcb_input_xi_select_events(c, root, 1, &selection.head);
  xcb_flush(c);
  return std::make_unique<XInputTap>(c, ext->major_opcode, mask, std::move(callback), input);
}

}  // namespace vanu::platform::x11
