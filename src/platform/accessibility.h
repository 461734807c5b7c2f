// The accessibility service: reading attributes of other applications'
// elements, performing their actions, setting their values, hit-testing and
// the trust check. Attributes and actions are named by their AX names
// ("AXRole", "AXPress", ...); a backend on another system translates them at
// its own edge. Every call is synchronous, may be made from any thread and
// gives up after the messaging timeout.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/value.h"

namespace vanu::platform {

// The "AXSubrole" of a spreadsheet's cell, a field of the sheet that takes
// what is typed into it when Return ends the edit, and whose text typing
// replaces (selecting all would select the whole sheet). Not an AX name:
// backends whose toolkits have such cells give it.
inline constexpr const char* SHEET_CELL_SUBROLE = "AXSheetCell";

// The result of reading one attribute: the error code, and the value when the
// read succeeded with one.
struct Copied {
  AXError error = AXError::failure;
  std::optional<Value> value;
};

// The 20-byte token that names another process's element by its element id:
// the process id at byte 0, a marker at byte 8, the element id at byte 12.
inline constexpr std::uint32_t REMOTE_TOKEN_MARKER = 0x636F636F;  // "coco"
using RemoteToken = std::array<std::uint8_t, 20>;

struct RemoteElement {
  Pid pid = 0;
  std::uint64_t elementId = 0;
};

inline RemoteToken remoteToken(RemoteElement e) {
  RemoteToken token{};
  const std::uint32_t marker = REMOTE_TOKEN_MARKER;
  std::memcpy(token.data(), &e.pid, 4);
  std::memcpy(token.data() + 8, &marker, 4);
  std::memcpy(token.data() + 12, &e.elementId, 8);
  return token;
}

// What a token names; none when it lacks the marker.
inline std::optional<RemoteElement> remoteElementOf(const RemoteToken& token) {
  RemoteElement e;
  std::uint32_t marker;
  std::memcpy(&e.pid, token.data(), 4);
  std::memcpy(&marker, token.data() + 8, 4);
  std::memcpy(&e.elementId, token.data() + 12, 8);
  if (marker != REMOTE_TOKEN_MARKER) return std::nullopt;
  return e;
}

class Accessibility {
 public:
  Accessibility() = default;
  Accessibility(const Accessibility&) = delete;
  Accessibility& operator=(const Accessibility&) = delete;
  virtual ~Accessibility() = default;

  // True when the person has allowed the helper to use accessibility.
  virtual bool isProcessTrusted() = 0;
  // As isProcessTrusted; when access is missing the system may ask the
  // person for it. Returns the state at the time of the call.
  virtual bool isProcessTrustedWithPrompt() = 0;

  // The root element of an application. Always gives an element; reading
  // from one of a process that does not exist fails.
  virtual Element createApplication(Pid pid) = 0;
  // The element that stands for the whole system.
  virtual Element createSystemWide() = 0;
  // Sets how long requests wait for an answer; on the system-wide element it
  // applies to every later request.
  virtual AXError setMessagingTimeout(const Element& element, double seconds) = 0;

  virtual Copied copyAttributeValue(const Element& element, std::string_view attribute) = 0;
  // Values in the order of `attributes`; an attribute that cannot be read
  // gives an AXErrorValue item. None when the call itself fails.
  virtual std::optional<Value::List> copyMultipleAttributeValues(const Element& element,
                                                                 const std::vector<std::string>& attributes) = 0;
  // copyMultipleAttributeValues of each element, in order: one entry per
  // element, none where its read fails. A service whose every read is a
  // round trip to the application may ask for all of them at once.
  virtual std::vector<std::optional<Value::List>> copyAttributeValuesOfEach(
      const std::vector<Element>& elements, const std::vector<std::string>& attributes) {
    std::vector<std::optional<Value::List>> values;
    values.reserve(elements.size());
    for (const Element& e : elements) values.push_back(copyMultipleAttributeValues(e, attributes));
    return values;
  }
  // The element's action names; none when the call fails.
  virtual std::optional<std::vector<std::string>> copyActionNames(const Element& element) = 0;
  virtual AXError performAction(const Element& element, std::string_view action) = 0;
  virtual AXError setAttributeValue(const Element& element, std::string_view attribute, const Value& value) = 0;
  // The topmost element at a point in screen coordinates; none on failure.
  virtual std::optional<Element> copyElementAtPosition(const Element& systemWide, double x, double y) = 0;
  // The process that owns the element; none when the service cannot tell.
  virtual std::optional<Pid> getPid(const Element& element) = 0;
  // The window-server number of a window element; none when not known.
  virtual std::optional<WindowNumber> getWindow(const Element& element) = 0;
  // An element of another process named by a remote token; none when the
  // token names nothing or the service offers no such lookup.
  virtual std::optional<Element> createWithRemoteToken(const RemoteToken& token) = 0;

  // Brackets a run of reads with no action among them, made on one thread
  // (a snapshot's search and walk). Inside it a service whose every read is
  // a round trip to the application may read a whole subtree ahead, its
  // calls overlapped, and answer the run's reads from that. Reads from
  // other threads, and reads after the end, ask afresh. `framed` says of
  // which AX roles the run reads position and size; the frames of the
  // rest are not read ahead, and cost their own request when read.
  using RoleFilter = std::function<bool(std::string_view axRole)>;
  virtual void beginReadAhead(const RoleFilter& framed) { (void)framed; }
  virtual void endReadAhead() {}

  // Whether the element and everything below it lie outside `visible`
  // (the visible part of its window, in screen coordinates), where the
  // service knows it from what it read already (a page says which of its
  // parts are scrolled out of view); none where it cannot tell without
  // asking.
  virtual std::optional<bool> isOutOfView(const Element& element, const Rect& visible) {
    (void)element;
    (void)visible;
    return std::nullopt;
  }

  // The web areas below `window` that lie in no other web area, each with
  // the child positions that lead to it, when the service can search its
  // tree in one request; none when it cannot, and the caller walks the
  // tree itself. The order is of no account.
  using Found = std::vector<std::pair<Element, std::vector<int>>>;
  virtual std::optional<Found> copyWebAreas(const Element& window) {
    (void)window;
    return std::nullopt;
  }
  // The modal dialogs shown below `root` ("AXModal" true), when the
  // service can search its tree in one request; none when it cannot, and
  // the caller walks the tree itself.
  virtual std::optional<std::vector<Element>> copyModalDialogs(const Element& root) {
    (void)root;
    return std::nullopt;
  }
};

// Holds a read-ahead run open for its lifetime.
class ReadAheadScope {
 public:
  explicit ReadAheadScope(Accessibility& ax, const Accessibility::RoleFilter& framed = {}) : ax_(ax) {
    ax_.beginReadAhead(framed);
  }
  ~ReadAheadScope() { ax_.endReadAhead(); }
  ReadAheadScope(const ReadAheadScope&) = delete;
  ReadAheadScope& operator=(const ReadAheadScope&) = delete;

 private:
  Accessibility& ax_;
};

}  // namespace vanu::platform
