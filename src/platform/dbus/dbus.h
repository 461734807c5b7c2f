// A thin layer over libdbus for the accessibility bus: method calls built
// from C++ values, replies read back with a cursor, and batches of calls
// sent together so that their round trips overlap. The reading of the
// accessibility tree is bound by round trips, not by work, so a batch of a
// few hundred calls costs little more than one call.
#pragma once

#include <dbus/dbus.h>

#include <cstdint>
#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vanu::platform::dbus {

// Bounds on what another process can make the helper hold. A string longer
// than this (a 5 MB window title, a 50 MB name) is cut on a character
// boundary: no name, title or value a person reads comes near it, and a
// typed note of this size still reads back whole.
inline constexpr size_t MAX_FOREIGN_STRING_BYTES = 64 * 1024;
// A list longer than this (children, search matches, interface or action
// names, attributes, bulk listings) is cut: a real EHR window holds some
// tens of thousands of objects at most, and a walk visits fewer still.
inline constexpr size_t MAX_LIST_ITEMS = 50000;
// A message larger than this is refused as it arrives, before its body is
// read, and the connection it came by closes (libdbus cannot skip one
// message); the next request opens a new one. The largest reply of a
// real application, a bulk listing of its tens of thousands of objects
// or a long document's text, is a few megabytes.
inline constexpr size_t MAX_MESSAGE_BYTES = 16 * 1024 * 1024;
// Replies kept unread beyond this make the connection stop reading until
// some are taken: a batch of calls that each answer megabytes waits, and
// times out, instead of filling the memory.
inline constexpr size_t MAX_KEPT_BYTES = 64 * 1024 * 1024;

// An object on a bus: the connection that owns it and its path.
struct Ref {
  std::string bus;
  std::string path;
  bool operator==(const Ref&) const = default;
  // AT-SPI's way of saying "no object".
  bool null() const { return bus.empty() || path == "/org/a11y/atspi/null"; }
  std::string key() const { return bus + '\n' + path; }
};

// A value sent inside a variant (property writes).
struct VariantDouble {
  double value;
};
struct VariantBool {
  bool value;
};

// An owned message.
class Message {
 public:
  Message() = default;
  explicit Message(DBusMessage* m) : m_(m) {}
  Message(Message&& other) noexcept : m_(std::exchange(other.m_, nullptr)) {}
  Message& operator=(Message&& other) noexcept {
    if (this != &other) {
      reset();
      m_ = std::exchange(other.m_, nullptr);
    }
    return *this;
  }
  ~Message() { reset(); }

  // A method call to `to`.
  static Message call(const Ref& to, const char* interface, const char* method);
  // Reading a property: org.freedesktop.DBus.Properties.Get.
  static Message property(const Ref& of, const char* interface, const char* name);

  Message& add(std::int32_t v);
  Message& add(std::uint32_t v);
  Message& add(const char* v);
  Message& add(const std::string& v) { return add(v.c_str()); }
  Message& add(VariantDouble v);
  Message& add(VariantBool v);
  Message& add(bool v);
  Message& add(const std::vector<std::string>& v);  // as
  Message& add(std::uint64_t v);
  Message& add(double v);
  Message& addPath(const std::string& path);  // o
  Message& addFd(int fd);                       // h: the peer gets its own copy
  // Options as a{sv}, each a string, or each a boolean.
  Message& addOptions(const std::map<std::string, std::string>& options);
  Message& addOptions(const std::map<std::string, bool>& options);
  // AT-SPI's Collection match rule, (aiia{ss}iaiiasib), that matches the
  // objects of any of `roles` (a bit set of role numbers; none matches
  // every object) that have all of `states` (a bit set; none asks
  // nothing), and asks nothing of attributes or interfaces.
  Message& addRoleRule(const std::array<std::int32_t, 4>& roles, const std::array<std::int32_t, 2>& states = {});

  // A method return (not an error, not missing).
  bool ok() const { return m_ && dbus_message_get_type(m_) == DBUS_MESSAGE_TYPE_METHOD_RETURN; }
  // An error the other side answered (not a call that went unanswered).
  bool error() const { return m_ && dbus_message_get_type(m_) == DBUS_MESSAGE_TYPE_ERROR; }
  DBusMessage* get() const { return m_; }

 private:
  void reset() {
    if (m_) dbus_message_unref(m_);
    m_ = nullptr;
  }
  DBusMessage* m_ = nullptr;
};

// Reads a reply's arguments in order. Every read of the wrong type, or past
// the end, gives nothing and leaves the cursor where it was, so a reply of
// an unexpected shape reads as absent, never as garbage. Strings and lists
// are cut to the bounds above.
class Reader {
 public:
  explicit Reader(const Message& reply);
  explicit Reader(DBusMessageIter it, bool valid = true) : it_(it), valid_(valid) {}

  std::optional<std::int32_t> int32();
  std::optional<std::uint32_t> uint32();
  std::optional<std::uint64_t> uint64();
  std::optional<double> number();  // a double, also inside a variant
  std::optional<bool> boolean();
  std::optional<std::string> string();
  std::optional<Ref> ref();                          // (so)
  std::optional<std::vector<Ref>> refs();            // a(so)
  std::optional<std::vector<std::string>> strings();  // as
  std::optional<std::vector<std::uint32_t>> uint32s();  // au
  std::optional<std::map<std::string, std::string>> dictionary();  // a{ss}
  // ay, whole: bounded only by the message's own bound.
  std::optional<std::vector<std::uint8_t>> bytes();
  // A container's contents (struct, array, variant, dictionary entry).
  std::optional<Reader> enter();
  int type() const { return valid_ ? dbus_message_iter_get_arg_type(const_cast<DBusMessageIter*>(&it_)) : 0; }
  bool next() { return valid_ && dbus_message_iter_next(&it_); }

 private:
  template <typename T>
  std::optional<T> basic(int dbusType);
  // An array whose every item `read` reads.
  template <typename T>
  std::optional<std::vector<T>> items(std::optional<T> (Reader::*read)());
  DBusMessageIter it_{};
  bool valid_ = false;
};

class Connection;

// A signal another process sent: who sent it, from which object, and which
// signal of which interface, with its first argument when that is a
// string and the object its second names, when it is one.
struct Signal {
  std::string sender;
  std::string path;
  std::string interface;
  std::string member;
  std::string detail;
  std::optional<Ref> object;
};

// Calls sent one after another without waiting; the replies are collected
// afterwards. Calls beyond the in-flight bound wait for the oldest. Each
// call goes the way its connection routes its destination. Inside a
// request (platform/budget.h) every call waits at most until the request's
// deadline, and an application one of whose calls timed out is not asked
// again for the rest of the request.
class Batch {
 public:
  // With `byBus`, every call goes by the bus, even to an application
  // reached straight: its reply then comes after every signal the
  // application sent before it.
  explicit Batch(Connection& connection, bool byBus = false) : connection_(connection), byBus_(byBus) {}
  ~Batch();
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // The call's index, for `reply`.
  size_t add(Message call);
  // Waits for the call's reply; an empty message when it failed or timed out.
  Message reply(size_t index);

 private:
  void settle(size_t index);
  Connection& connection_;
  bool byBus_;
  std::vector<Connection*> via_;
  std::vector<std::string> destinations_;
  std::vector<dbus_uint32_t> serials_;  // 0 once settled, or when the send failed
  std::vector<std::chrono::steady_clock::time_point> deadlines_;
  std::vector<Message> replies_;
  size_t settledUpTo_ = 0;
};

class Connection {
 public:
  // A private connection to the accessibility bus: its address from
  // AT_SPI_BUS_ADDRESS, else asked of the session bus. None when neither
  // answers.
  static std::unique_ptr<Connection> openAccessibilityBus();
  // A private connection to the session bus.
  static std::unique_ptr<Connection> openSessionBus();
  // A private connection straight to one peer, no bus between: only a
  // local socket, and only one that accepts a connection at once. None
  // otherwise.
  static std::unique_ptr<Connection> openPeer(const std::string& address);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // One call and its reply; an empty message when it failed or timed out.
  Message call(Message request);
  // The same, by the bus even to an application reached straight.
  Message callByBus(Message request);

  // From now on, the signals that `rule` (a match rule) names come to this
  // connection and are kept until taken, those that come to its peers
  // too. False when the bus refused the rule.
  bool listen(const char* rule);
  // The signals kept since the last take, oldest first, and whether some
  // were dropped for want of room since then.
  std::vector<Signal> takeSignals(bool& dropped);
  // The process behind a connection name on this bus.
  std::optional<int> processOf(const std::string& busName);
  // The unique name that owns a well-known one; none without an owner.
  std::optional<std::string> ownerOf(const std::string& busName);
  // This connection's own unique name on its bus.
  std::string uniqueName() const;

  // From now on, method calls to this connection are kept (at most a few
  // dozen, the oldest dropped first), each answered at once with an empty
  // reply; until then they are dropped.
  void keepCalls() { keepCalls_ = true; }
  // The first kept call for which `wanted` holds, waited for until
  // `deadline`; an empty message when none came by then.
  Message awaitCall(const std::function<bool(const Message&)>& wanted, std::chrono::steady_clock::time_point deadline);

  void setTimeout(int milliseconds);
  // False once the other side closed it, or it refused a message too large.
  bool open() const { return dbus_connection_get_is_connected(connection_); }
  int timeout() const { return timeoutMs_; }
  DBusConnection* get() const { return connection_; }

  // The reply to the call sent with `serial`, waited for until `deadline`;
  // an empty message when none came by then or the connection closed.
  Message awaitReply(dbus_uint32_t serial, std::chrono::steady_clock::time_point deadline);
  // A reply nobody waits for any more is dropped when it comes.
  void forget(dbus_uint32_t serial);
  // Whether replies nobody waits for are still to come.
  bool awaitsForgotten() const { return !forgotten_.empty(); }

  // Whether a call to `busName` timed out earlier in the calling thread's
  // request; never outside a request.
  bool silent(const std::string& busName) const;
  // Marks `busName` silent for the rest of the calling thread's request.
  void silence(const std::string& busName);

  // The process at the other end of a connection to a peer, once it
  // answered; none for a bus or a connection that is not a local socket.
  std::optional<int> peerProcess();
  // From now on, calls to `busName` go to `peer` directly: the bus daemon
  // no longer carries them, which halves their time. Once the peer has
  // closed, calls go by the bus again.
  void route(const std::string& busName, std::unique_ptr<Connection> peer);
  bool routes(const std::string& busName) const { return peers_.count(busName) != 0; }
  // The connection a call to `destination` goes by.
  Connection& towards(const char* destination);

 private:
  explicit Connection(DBusConnection* c) : connection_(c) {}
  // Files a message read from the bus: a reply under its call's serial;
  // anything else (signals) is dropped.
  void file(DBusMessage* message);

  DBusConnection* connection_;
  int timeoutMs_ = 2000;
  // Replies are matched to calls by serial rather than through libdbus's
  // pending calls, whose locks and timers cost more than the messages.
  std::unordered_map<dbus_uint32_t, Message> arrived_;
  std::unordered_set<dbus_uint32_t> forgotten_;
  std::unordered_map<std::string, std::unique_ptr<Connection>> peers_;
  bool keepCalls_ = false;
  std::deque<Message> calls_;
  // Where the signals this connection reads are kept: itself, or for a
  // peer the bus connection it was routed from.
  Connection* signalsTo_ = this;
  bool keepSignals_ = false;
  std::vector<Signal> signals_;
  bool signalsDropped_ = false;
  void keepSignal(DBusMessage* message);
  // Applications that let a call time out, by the request (budget serial)
  // in which they did.
  std::unordered_map<std::string, std::uint64_t> silent_;
};

}  // namespace vanu::platform::dbus
