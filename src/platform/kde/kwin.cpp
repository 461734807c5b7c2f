/*
 * Reaches KWin over the session bus in two ways. Window lists and activation go through run(),
 * which writes a script to a file, has KWin load and run it, and waits for the script to call back
 * with a JSON report; topLevelsOf turns a list's report into windows under small numbers that stay
 * the same from list to list. Pictures come from ScreenShot2 through a pipe, and the reply can
 * also settle whether the helper may capture. One mutex guards the bus, the numbers and the cached
 * grant, and methods that combine these steps let go of it before calling one another.
 */
#include "platform/kde/kwin.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

namespace vanu::platform::kde {

namespace {

using nlohmann::json;

const dbus::Ref SCRIPTING{"org.kde.KWin", "/Scripting"};
constexpr const char* SCRIPTING_INTERFACE = "org.kde.kwin.Scripting";
constexpr const char* SCRIPT_INTERFACE = "org.kde.kwin.Script";
const dbus::Ref SCREENSHOT{"org.kde.KWin", "/org/kde/KWin/ScreenShot2"};
constexpr const char* SCREENSHOT_INTERFACE = "org.kde.KWin.ScreenShot2";
// PRELUDE spells this path and the interface below out again in its callDBus, so they must change
// together: run() ignores a report on another path or interface and waits out REPORT_LIMIT.
constexpr const char* REPORT_PATH = "/org/vanu/Helper1";
constexpr const char* REPORT_INTERFACE = "org.vanu.Helper1";
// A script runs in KWin's main loop, between frames: it reports within a
// few milliseconds unless KWin is busy.
constexpr auto REPORT_LIMIT = std::chrono::seconds(2);
// A picture of a large window is a few megabytes.
constexpr size_t MAX_PICTURE_BYTES = 256u << 20;

// The part both Plasma versions share: the list, the active window and
// the call that reports, by the names of each.
constexpr const char* PRELUDE = R"js(
  var plasma6 = typeof workspace.windowList === "function";
  var list = plasma6 ? workspace.windowList() : workspace.clientList();
  function report(value) {
    callDBus(SERVICE, "/org/vanu/Helper1", "org.vanu.Helper1", "Report", TOKEN, JSON.stringify(value));
  }
)js";

// Reports one object per window, whose keys topLevelsOf reads. `stack` is the window's index in
// the stacking order, or -1 where the order lacks the window or KWin gives none.
constexpr const char* WINDOWS = R"js(
  var active = plasma6 ? workspace.activeWindow : workspace.activeClient;
  var activeId = active ? String(active.internalId) : "";
  var current = workspace.currentDesktop;
  var order = workspace.stackingOrder || [];
  var stack = {};
  for (var i = 0; i < order.length; ++i) stack[String(order[i].internalId)] = i;
  function rect(r) { return [r.x, r.y, r.width, r.height]; }
  function text(v) {
    if (v === undefined || v === null) return "";
    // Plasma 5 gives the class as bytes.
    if (v instanceof ArrayBuffer) return String.fromCharCode.apply(null, new Uint8Array(v));
    return String(v);
  }
  function onDesktop(w) {
    if (w.onAllDesktops) return true;
    if (!plasma6) return w.desktop === current;
    var desktops = w.desktops || [];
    for (var i = 0; i < desktops.length; ++i)
      if (desktops[i] && current && desktops[i].id === current.id) return true;
    return false;
  }
  function kind(w) {
    if (w.desktopWindow) return "desktop";
    if (w.dock) return "dock";
    if (w.dialog) return "dialog";
    if (w.utility || w.toolbar) return "utility";
    if (w.menu || w.dropdownMenu || w.popupMenu || w.comboBox) return "menu";
    if (w.tooltip) return "tooltip";
    if (w.notification || w.criticalNotification || w.onScreenDisplay) return "notification";
    if (w.normalWindow) return "normal";
    return "other";
  }
  var windows = [];
  for (var i = 0; i < list.length; ++i) {
    var w = list[i];
    var id = String(w.internalId);
    windows.push({
      // KWin tells windows of one title apart by " <2>" and a mark.
      id: id, pid: w.pid, title: text(w.caption).replace(/ <[0-9]+>\u200e?$/, ""), wmClass: text(w.resourceClass), appId: text(w.desktopFileName),
      kind: kind(w), frame: rect(w.frameGeometry), buffer: rect(w.bufferGeometry),
      // KWin 6 tells no window's X11 id: null, and the helper asks Xwayland.
      x11: typeof w.windowId === "number" ? w.windowId > 0 : null, minimized: !!w.minimized,
      onScreen: !w.minimized && onDesktop(w), focus: id === activeId, stack: id in stack ? stack[id] : -1
    });
  }
  report(windows);
)js";

// Restores a minimized window before making it active. It reports even when no window matched,
// with false, so that run() gets its answer at once instead of waiting for the limit.
constexpr const char* ACTIVATE = R"js(
  var done = false;
  for (var i = 0; i < list.length; ++i) {
    var w = list[i];
    if (String(w.internalId) !== WINDOW) continue;
    if (w.minimized) w.minimized = false;
    if (plasma6) workspace.activeWindow = w; else workspace.activeClient = w;
    done = true;
  }
  report(done);
)js";

// Joins the constants, PRELUDE and the body inside one function, which keeps their variables out
// of the script's global scope. The order matters: the body uses PRELUDE's `list` and `report`,
// which use SERVICE and TOKEN. Dumping a value as JSON quotes and escapes it, so a"b becomes the
// literal "a\"b" and cannot end the string early; names are pasted as they are.
std::string script(const std::map<std::string, std::string>& constants, const char* body) {
  std::string text = "(function () {\n";
  for (const auto& [name, value] : constants) text += "  var " + name + " = " + json(value).dump() + ";\n";
  return text + PRELUDE + body + "})();\n";
}

// The names must match those the script's kind() returns; an unknown or empty one becomes `other`.
WindowKind kindNamed(const std::string& name) {
  static const std::map<std::string, WindowKind> kinds = {
      {"normal", WindowKind::normal},   {"dialog", WindowKind::dialog},   {"dock", WindowKind::dock},
      {"desktop", WindowKind::desktop}, {"menu", WindowKind::menu},       {"tooltip", WindowKind::tooltip},
      {"utility", WindowKind::utility}, {"notification", WindowKind::notification}};
  const auto it = kinds.find(name);
  return it == kinds.end() ? WindowKind::other : it->second;
}

// Four random numbers written one after another in decimal, at most 40 digits. The length varies,
// which does no harm as the token is compared only as a whole.
std::string randomToken() {
  std::random_device device;
  std::string token;
  for (int i = 0; i < 4; ++i) token += std::to_string(device());
  return token;
}

// The session's private runtime folder, where only its user may write.
std::optional<std::string> runtimeFolder() {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  // An empty value counts as unset: run() would otherwise build a path that starts at the root
  // folder.
  if (!dir || !*dir) return std::nullopt;
  return std::string(dir);
}

}  // namespace

// Its parameters are those run() passes to a ScriptFor, so it is handed over as it is;
// activateScript needs the window's uuid too and is wrapped in a lambda.
std::string windowsScript(const std::string& service, const std::string& token) {
  return script({{"SERVICE", service}, {"TOKEN", token}}, WINDOWS);
}

std::string activateScript(const std::string& service, const std::string& token, const std::string& uuid) {
  return script({{"SERVICE", service}, {"TOKEN", token}, {"WINDOW", uuid}}, ACTIVATE);
}

// Three answers: true for granted, false for refused, none when the reply settles nothing and the
// cached answer should stay.
std::optional<bool> grantShownBy(bool pictured, const char* errorName) {
  if (pictured) return true;
  if (!errorName) return std::nullopt;
  static constexpr std::string_view OWN_ERRORS = "org.kde.KWin.ScreenShot2.Error.";
  const std::string_view name(errorName);
  // A call that went unanswered settles nothing: it is asked again.
  if (name == "org.freedesktop.DBus.Error.NoReply" || name == "org.freedesktop.DBus.Error.Timeout")
    return std::nullopt;
  // An error of ScreenShot2's own other than NoAuthorized, such as one about the window asked for,
  // counts as granted. An error from elsewhere, such as org.freedesktop.DBus.Error.UnknownObject,
  // counts as refused.
  return name.starts_with(OWN_ERRORS) && name != "org.kde.KWin.ScreenShot2.Error.NoAuthorized";
}

// `numbers` belongs to the caller and grows here; passing the same map each time is what keeps a
// window's id stable between lists.
std::vector<TopLevel> topLevelsOf(const std::string& text, std::map<std::string, std::uint32_t>& numbers,
                                  const std::function<std::set<int>()>& xwaylandClients) {
  // Parsing without exceptions gives a discarded value for malformed text, which is no array and
  // so ends as an empty list.
  const json windows = json::parse(text, nullptr, false);
  if (!windows.is_array()) return {};
  std::vector<std::pair<std::int64_t, TopLevel>> stacked;
  std::optional<std::set<int>> onXwayland;
  for (const json& w : windows) {
    // The object check comes first because value() throws on any other JSON type. A missing id
    // reads as null and the entry is skipped.
    if (!w.is_object() || !w.value("id", json()).is_string()) continue;
    auto t = topLevelOf(w);
    if (!t) continue;
    // Where the script could not tell, a window of a process that has X11
    // windows is one of them.
    if (w.contains("x11") && w["x11"].is_null()) {
      // Xwayland is asked at most once per list, and not at all when the script told every
      // window's kind itself.
      if (!onXwayland) onXwayland = xwaylandClients ? xwaylandClients() : std::set<int>{};
      // A window without a pid, or any window when Xwayland gave no answer, is taken for a native
      // Wayland one.
      t->relativeExtents = !(t->pid && onXwayland->count(*t->pid));
    }
    const std::string uuid = w["id"].get<std::string>();
    // The size is read before the insertion, so the first window gets 1 and a new one the next
    // number, while a known uuid keeps its own. Starting at 1 leaves 0 free for mayCapture's
    // probe.
    auto [it, added] = numbers.try_emplace(uuid, static_cast<std::uint32_t>(numbers.size() + 1));
    t->id = it->second;
    t->kind = kindNamed(w.value("kind", json()).is_string() ? w["kind"].get<std::string>() : "");
    const json stack = w.value("stack", json());
    // Where KWin's scripting tells no stacking order, its window list
    // holds the windows in the order they came, the newest on top, with the
    // active window above them all.
    const std::int64_t unstacked = t->focused ? INT64_MAX : static_cast<std::int64_t>(stacked.size());
    // For example, three windows without a stacking order, the second focused, get the keys 0,
    // INT64_MAX and 2; sorted downwards they come out as second, third, first.
    stacked.emplace_back(stack.is_number_integer() && stack.get<std::int64_t>() >= 0 ? stack.get<std::int64_t>()
                                                                                       : unstacked,
                         std::move(*t));
  }
  // KWin stacks from the bottom up; the list goes front to back.
  std::stable_sort(stacked.begin(), stacked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<TopLevel> list;
  for (auto& [stack, t] : stacked) list.push_back(std::move(t));
  return list;
}

// None without a session bus, a runtime folder for the script files, or a KWin on the bus.
// keepCalls() comes before the first script, since a report arrives as an incoming method call.
std::unique_ptr<KWin> KWin::open() {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") || !runtimeFolder()) return nullptr;
  auto bus = dbus::Connection::openSessionBus();
  auto owner = bus ? bus->ownerOf("org.kde.KWin") : std::nullopt;
  if (!owner) return nullptr;
  bus->keepCalls();
  std::unique_ptr<KWin> kwin(new KWin(std::move(bus)));
  kwin->kwinName_ = std::move(owner);
  // Scripting must answer: it is what everything else stands on.
  if (!kwin->run(windowsScript)) return nullptr;
  return kwin;
}

// Runs one script and returns the JSON text it reported, or none when any step fails. The lock is
// held from the first step to the last, so scripts run one at a time and a picture waits for them.
std::optional<std::string> KWin::run(const ScriptFor& scriptFor) {
  std::lock_guard lock(mutex_);
  const auto folder = runtimeFolder();
  // This is the owner's unique name, the form in which the bus gives a message's sender; the
  // well-known org.kde.KWin would not match it below.
  if (!kwinName_) kwinName_ = bus_->ownerOf("org.kde.KWin");
  const auto kwin = kwinName_;
  if (!folder || !kwin) return std::nullopt;
  // A fresh token for each script, so that a report of an earlier one, or
  // a call from anyone else, is not taken for this one's.
  const std::string token = randomToken();
  const std::string text = scriptFor(bus_->uniqueName(), token);
  const std::string name = "vanu-helper-" + std::to_string(getpid()) + "-" + std::to_string(++scripts_);
  const std::string path = *folder + "/" + name + ".js";
  // The file must be new and no symbolic link: a leftover of the same name makes this call fail,
  // and the next call has moved on to another number.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::nullopt;
  // A short write counts as a failure, so that KWin is not given half a script.
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  std::optional<std::string> reported;
  if (written) {
    const auto id =
        dbus::Reader(bus_->call(std::move(dbus::Message::call(SCRIPTING, SCRIPTING_INTERFACE, "loadScript").add(path).add(name))))
            .int32();
    if (id && *id >= 0) {
      // Plasma 6 names a script's object /Scripting/ScriptN, Plasma 5 /N:
      // the first that answers is the one tried first from then on.
      const std::string plasma6 = "/Scripting/Script" + std::to_string(*id), plasma5 = "/" + std::to_string(*id);
      bool ran = false;
      // For id 3 the candidates are /Scripting/Script3 and /3. Checking `ran` keeps the script
      // from being started a second time. The list of both values is built before the loop, so
      // setting plasma6Paths_ inside does not disturb it.
      for (const bool six : {plasma6Paths_, !plasma6Paths_})
        if (!ran && bus_->call(dbus::Message::call({"org.kde.KWin", six ? plasma6 : plasma5}, SCRIPT_INTERFACE, "run")).ok()) {
          ran = true;
          plasma6Paths_ = six;
        }
      if (ran) {
        const dbus::Message report = bus_->awaitCall(
            [&](const dbus::Message& call) {
              // The sender and the path may be null in libdbus, so both are checked before they
              // are compared.
              const char* sender = dbus_message_get_sender(call.get());
              if (!sender || *kwin != sender || !dbus_message_is_method_call(call.get(), REPORT_INTERFACE, "Report") ||
                  std::strcmp(dbus_message_get_path(call.get()) ? dbus_message_get_path(call.get()) : "", REPORT_PATH))
                return false;
              return dbus::Reader(call).string() == token;
            },
            std::chrono::steady_clock::now() + REPORT_LIMIT);
        // The first string is the token, already matched above; the second is the report itself.
        dbus::Reader r(report);
        if (r.string()) reported = r.string();
      }
      (void)bus_->call(std::move(dbus::Message::call(SCRIPTING, SCRIPTING_INTERFACE, "unloadScript").add(name)));
    }
  }
  ::unlink(path.c_str());
  // KWin may have started anew, under another name.
  if (!reported) kwinName_.reset();
  return reported;
}

// An empty list also stands for a script that failed. run() takes the mutex itself, so it is
// called before the block that locks it for the numbers and the Xwayland connection.
std::vector<TopLevel> KWin::windows() {
  const auto text = run(windowsScript);
  if (!text) return {};
  std::vector<TopLevel> list;
  {
    std::lock_guard lock(mutex_);
    list = topLevelsOf(*text, numbers_, [this] {
      if (!xwayland_) xwayland_ = Xwayland::open();
      auto clients = xwayland_ ? xwayland_->clientProcesses() : std::nullopt;
      if (!clients) xwayland_.reset();  // asked of a new connection next time
      return clients.value_or(std::set<int>{});
    });
  }
  // The scale is taken at the frame's centre: a window from x 1800 that is 400 wide is measured at
  // 2000, so with a second output starting at 1920 that output's scale counts.
  if (pixelsAt_)
    for (TopLevel& t : list) t.pixelScale = pixelsAt_(Point{t.frame.midX(), t.frame.midY()});
  return list;
}

std::optional<std::uint32_t> KWin::activeWindow() {
  for (const TopLevel& t : windows())
    if (t.focused) return t.id;
  return std::nullopt;
}

// Knows just the windows an earlier list has numbered. topLevelsOf removes no entry when a window
// closes, so a uuid found here does not prove that the window still exists.
std::optional<std::string> KWin::uuidOf(std::uint32_t window) {
  std::lock_guard lock(mutex_);
  for (const auto& [uuid, number] : numbers_)
    if (number == window) return uuid;
  return std::nullopt;
}

// A number not seen in a list does nothing. The script's answer is dropped, so the caller is not
// told whether the window was found.
void KWin::activate(std::uint32_t window) {
  if (const auto uuid = uuidOf(window))
    (void)run([&](const std::string& service, const std::string& token) { return activateScript(service, token, *uuid); });
}

// Asks KWin once and then answers from the cache. The lock is released before picture(), which
// takes it again and stores the answer. If the reply settled nothing, this returns false without
// caching it, and the next call asks again.
bool KWin::mayCapture() {
  {
    std::lock_guard lock(mutex_);
    if (mayCapture_) return *mayCapture_;
  }
  // KWin answers a caller it does not trust with an error naming the
  // interface as restricted, whatever the window.
  std::string error;
  (void)picture(0, error);
  std::lock_guard lock(mutex_);
  return mayCapture_.value_or(false);
}

// Window 0 is the permission probe and skips the lookup. Once the reader thread has started, no
// return may come before join(): the thread writes into the local `bytes`.
std::optional<WindowPicture> KWin::picture(std::uint32_t window, std::string& error) {
  const std::string uuid = window ? uuidOf(window).value_or("") : "{00000000-0000-0000-0000-000000000000}";
  if (uuid.empty()) {
    error = "the window is gone";
    return std::nullopt;
  }
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    error = "no pipe for the picture";
    return std::nullopt;
  }
  // KWin writes the pixels while the reply is on its way, more than a
  // pipe holds: they are read as they come.
  std::vector<std::uint8_t> bytes;
  // The thread owns the pipe's read end and closes it; `bytes` is left alone here until the thread
  // has been joined.
  std::thread reader([&bytes, fd = ends[0]] {
    std::uint8_t chunk[65536];
    for (;;) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      // Stops at the end of the data, on an error, or before passing the limit. A picture cut
      // short this way fails the size check below.
      if (n <= 0 || bytes.size() + static_cast<size_t>(n) > MAX_PICTURE_BYTES) break;
      bytes.insert(bytes.end(), chunk, chunk + n);
    }
    ::close(fd);
  });
  dbus::Message reply;
  {
    std::lock_guard lock(mutex_);
    // Without the decoration the picture holds the window's buffer, out of which the desktop's
    // framePixels cuts the frame.
    reply = bus_->call(std::move(dbus::Message::call(SCREENSHOT, SCREENSHOT_INTERFACE, "CaptureWindow")
                                     .add(uuid)
                                     .addOptions(std::map<std::string, bool>{{"include-decoration", false},
                                                                             {"include-cursor", false},
                                                                             {"native-resolution", true}})
                                     .addFd(ends[1])));
    const char* name = reply.error() ? dbus_message_get_error_name(reply.get()) : nullptr;
    // An unset cache differs from either answer, so the first settled reply is stored, and a
    // refusal is printed again only if a grant came in between. A refusal implies an error name,
    // so `name` is not null where it is printed.
    if (const auto grant = grantShownBy(reply.ok(), name); grant && grant != mayCapture_) {
      mayCapture_ = grant;
      // Why no picture can be taken, once: the permission's reply has no
      // room for it.
      if (!*grant)
        std::fprintf(stderr, "vanu-helper: KWin takes no pictures for the helper: %s%s\n", name,
                     std::strstr(name, "NoAuthorized") ? " (run vanu-helper --install-kde-integration)"
                                                       : " (KWin offers ScreenShot2 only with its screenshot "
                                                         "effect, which needs a render node)");
    }
  }
  ::close(ends[1]);
  // The write end is closed before this because the reader sees the end of the data only once no
  // write end is open; joining first would wait forever.
  reader.join();
  if (!reply.ok()) {
    const char* message = reply.error() ? dbus_message_get_error_name(reply.get()) : nullptr;
    error = std::string("KWin gave no picture") + (message ? std::string(": ") + message : "");
    return std::nullopt;
  }
  // The results: width, height, stride and QImage's format, each a u.
  std::map<std::string, std::uint32_t> results;
  // The reply is a dictionary of variants. Those that hold no 32-bit unsigned number are passed
  // over.
  dbus::Reader r(reply);
  if (auto dict = r.enter())
    for (; dict->type() == DBUS_TYPE_DICT_ENTRY; dict->next())
      if (auto entry = dict->enter()) {
        const auto key = entry->string();
        auto variant = entry->enter();
        if (key && variant)
          if (const auto v = variant->uint32()) results[*key] = *v;
      }
  // A missing key reads as 0, which the check below refuses, as it does a missing format.
  const std::uint32_t width = results["width"], height = results["height"], stride = results["stride"];
  // QImage's 32-bit formats: RGB32 (4), ARGB32 (5), premultiplied (6),
  // each a native-endian 0xAARRGGBB.
  const std::uint32_t format = results["format"];
  // The stride is in bytes: a picture 100 wide needs at least 400, and with a height of 50 and
  // that stride at least 20000 bytes must have arrived.
  if (!width || !height || stride < width * 4 || (format < 4 || format > 6) ||
      bytes.size() < static_cast<size_t>(stride) * height) {
    error = "KWin's picture came in a shape the helper does not read (" + std::to_string(width) + "x" +
            std::to_string(height) + ", stride " + std::to_string(stride) + ", format " + std::to_string(format) +
            ", " + std::to_string(bytes.size()) + " bytes)";
    return std::nullopt;
  }
  WindowPicture picture{static_cast<int>(width), static_cast<int>(height), {}};
  picture.pixels.resize(static_cast<size_t>(width) * height);
  // Copies row by row to drop the padding, since framePixels tells cairo that rows are exactly
  // width * 4 bytes apart. With a width of 100 and a stride of 416, row 2 is read from byte 832
  // and lands at pixel 200.
  for (std::uint32_t y = 0; y < height; ++y)
    std::memcpy(&picture.pixels[static_cast<size_t>(y) * width], &bytes[static_cast<size_t>(y) * stride],
                static_cast<size_t>(width) * 4);
  return picture;
}

}  // namespace vanu::platform::kde
