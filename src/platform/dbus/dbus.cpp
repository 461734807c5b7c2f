// Connections to the buses and to applications' own sockets, and batches of
// calls in flight together; the messages they carry are in dbus_message.cpp.
#include "platform/dbus/dbus.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/budget.h"

namespace vanu::platform::dbus {

namespace {

// Enough calls in flight to hide the round trips of a large tree, few
// enough to stay far below the bus's limit of pending replies.
constexpr size_t MAX_IN_FLIGHT = 2048;

// How often a wait for replies looks at its request's cancel flag.
constexpr std::chrono::milliseconds CANCEL_CHECK_INTERVAL{50};

// Whether the unix socket of `entry` accepts a connection now, tried with
// a non-blocking connect of our own: libdbus connects blocking, and a
// socket whose queue is full (an application that never accepts) would
// hold that connect for ever. A unix socket connects at once or fails
// with EAGAIN, so there is nothing to wait for.
bool socketAnswers(DBusAddressEntry* entry) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // An abstract name starts with a zero byte and is not terminated.
  const char* path = dbus_address_entry_get_value(entry, "path");
  const char* abstract = path ? nullptr : dbus_address_entry_get_value(entry, "abstract");
  const char* name = path ? path : abstract;
  if (!name) return false;
  const size_t offset = abstract ? 1 : 0;
  const size_t size = std::strlen(name);
  if (offset + size >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path + offset, name, size);
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + size + (abstract ? 0 : 1));
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool answered = connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
  close(fd);
  return answered;
}

// A connection to applications: one that closes does not end the helper,
// and what the other side sends is bounded (see MAX_MESSAGE_BYTES).
void bound(DBusConnection* c) {
  dbus_connection_set_exit_on_disconnect(c, FALSE);
  dbus_connection_set_max_message_size(c, static_cast<long>(MAX_MESSAGE_BYTES));
  dbus_connection_set_max_received_size(c, static_cast<long>(MAX_KEPT_BYTES));
}

struct ErrorGuard {
  DBusError error;
  ErrorGuard() { dbus_error_init(&error); }
  ~ErrorGuard() { dbus_error_free(&error); }
};

DBusConnection* openPrivate(const char* address) {
  ErrorGuard e;
  DBusConnection* c = dbus_connection_open_private(address, &e.error);
  if (!c) return nullptr;
  if (!dbus_bus_register(c, &e.error)) {
    dbus_connection_close(c);
    dbus_connection_unref(c);
    return nullptr;
  }
  bound(c);
  return c;
}

}  // namespace

// --- batches ------------------------------------------------------------------------

Batch::~Batch() {
  for (size_t i = 0; i < serials_.size(); ++i)
    if (serials_[i]) via_[i]->forget(serials_[i]);
}

size_t Batch::add(Message call) {
  const size_t index = serials_.size();
  const char* named = call.get() ? dbus_message_get_destination(call.get()) : nullptr;
  std::string destination = named ? named : "";
  // A call sent to a peer keeps the destination it was made with: the
  // peer (an application's own bridge) reads none, and clearing it makes
  // libdbus rewrite the message's header, which cost more than building
  // the message.
  Connection& via = call.get() && !byBus_ ? connection_.towards(named) : connection_;
  dbus_uint32_t serial = 0;
  // An application that let a call of this request time out is not asked
  // again until the next request: its calls fail at once.
  const bool silent = connection_.silent(destination);
  if (call.get() && !silent && !requestSpent() && !dbus_connection_send(via.get(), call.get(), &serial)) serial = 0;
  via_.push_back(&via);
  destinations_.push_back(std::move(destination));
  serials_.push_back(serial);
  deadlines_.push_back(boundedDeadline(std::chrono::milliseconds(connection_.timeout())));
  replies_.emplace_back();
  if (index - settledUpTo_ >= MAX_IN_FLIGHT) settle(settledUpTo_);
  return index;
}

void Batch::settle(size_t index) {
  if (serials_[index]) {
    // Once one call to an application timed out, its other calls of this
    // request take what has come and wait no more.
    const bool silent = connection_.silent(destinations_[index]);
    const auto deadline = silent ? std::chrono::steady_clock::now() : deadlines_[index];
    replies_[index] = via_[index]->awaitReply(serials_[index], deadline);
    const bool timedOut = !replies_[index].get() && std::chrono::steady_clock::now() >= deadline;
    if (timedOut && !silent) connection_.silence(destinations_[index]);
    // A call to an application (not a probe of a bare peer) that got no
    // answer leaves the request's reading incomplete.
    const Budget* budget = currentBudget();
    if (budget && !replies_[index].get() && !destinations_[index].empty() &&
        (timedOut || silent || !via_[index]->open()))
      budget->noteUnanswered();
    serials_[index] = 0;
  }
  while (settledUpTo_ < serials_.size() && !serials_[settledUpTo_]) ++settledUpTo_;
}

Message Batch::reply(size_t index) {
  if (index >= serials_.size()) return {};
  settle(index);
  return std::move(replies_[index]);
}

// --- connections --------------------------------------------------------------------

std::unique_ptr<Connection> Connection::openSessionBus() {
  ErrorGuard e;
  DBusConnection* c = dbus_bus_get_private(DBUS_BUS_SESSION, &e.error);
  if (!c) return nullptr;
  dbus_connection_set_exit_on_disconnect(c, FALSE);
  return std::unique_ptr<Connection>(new Connection(c));
}

std::unique_ptr<Connection> Connection::openAccessibilityBus() {
  if (const char* address = std::getenv("AT_SPI_BUS_ADDRESS"); address && *address) {
    DBusConnection* c = openPrivate(address);
    return c ? std::unique_ptr<Connection>(new Connection(c)) : nullptr;
  }
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) return nullptr;
  auto session = openSessionBus();
  if (!session) return nullptr;
  const std::optional<std::string> address =
      Reader(session->call(Message::call({"org.a11y.Bus", "/org/a11y/bus"}, "org.a11y.Bus", "GetAddress"))).string();
  if (!address || address->empty()) return nullptr;
  DBusConnection* c = openPrivate(address->c_str());
  return c ? std::unique_ptr<Connection>(new Connection(c)) : nullptr;
}

std::unique_ptr<Connection> Connection::openPeer(const std::string& address) {
  ErrorGuard e;
  // Only a local socket: other transports of a D-Bus address reach other
  // machines or start programs ("unixexec", "autolaunch"), and the address
  // comes from another process.
  DBusAddressEntry** entries = nullptr;
  int count = 0;
  if (!dbus_parse_address(address.c_str(), &entries, &count, &e.error)) return nullptr;
  const bool local = count == 1 && std::string_view(dbus_address_entry_get_method(entries[0])) == "unix" &&
                     (dbus_address_entry_get_value(entries[0], "path") ||
                      dbus_address_entry_get_value(entries[0], "abstract"));
  const bool answers = local && socketAnswers(entries[0]);
  dbus_address_entries_free(entries);
  if (!answers) return nullptr;
  DBusConnection* c = dbus_connection_open_private(address.c_str(), &e.error);
  if (!c) return nullptr;
  bound(c);
  return std::unique_ptr<Connection>(new Connection(c));
}

std::optional<int> Connection::peerProcess() {
  // libdbus learns the credentials of the side that connects, not of the
  // side that listens: ask the socket itself.
  int fd = -1;
  if (!dbus_connection_get_unix_fd(connection_, &fd)) return std::nullopt;
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) return std::nullopt;
  return static_cast<int>(peer.pid);
}

void Connection::route(const std::string& busName, std::unique_ptr<Connection> peer) {
  // Peers whose applications have gone are closed here, where no batch can
  // still be waiting on them.
  std::erase_if(peers_, [](const auto& entry) { return !dbus_connection_get_is_connected(entry.second->get()); });
  peer->setTimeout(timeoutMs_);
  peer->signalsTo_ = this;
  peers_[busName] = std::move(peer);
}

Connection& Connection::towards(const char* destination) {
  if (peers_.empty() || !destination) return *this;
  const auto it = peers_.find(destination);
  if (it == peers_.end() || !dbus_connection_get_is_connected(it->second->get())) return *this;
  return *it->second;
}

void Connection::setTimeout(int milliseconds) {
  timeoutMs_ = milliseconds;
  for (auto& [name, peer] : peers_) peer->setTimeout(milliseconds);
}

void Connection::file(DBusMessage* message) {
  const int type = dbus_message_get_type(message);
  if (type == DBUS_MESSAGE_TYPE_METHOD_CALL && keepCalls_) {
    constexpr size_t MAX_KEPT_CALLS = 32;
    if (!dbus_message_get_no_reply(message))
      if (DBusMessage* reply = dbus_message_new_method_return(message)) {
        dbus_connection_send(connection_, reply, nullptr);
        dbus_message_unref(reply);
      }
    if (calls_.size() >= MAX_KEPT_CALLS) calls_.pop_front();
    calls_.emplace_back(message);
    return;
  }
  if (type == DBUS_MESSAGE_TYPE_SIGNAL && signalsTo_->keepSignals_) signalsTo_->keepSignal(message);
  if (type != DBUS_MESSAGE_TYPE_METHOD_RETURN && type != DBUS_MESSAGE_TYPE_ERROR) {
    dbus_message_unref(message);
    return;
  }
  const dbus_uint32_t serial = dbus_message_get_reply_serial(message);
  if (forgotten_.erase(serial)) {
    dbus_message_unref(message);
    return;
  }
  arrived_[serial] = Message(message);
}

Message Connection::awaitReply(dbus_uint32_t serial, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    while (DBusMessage* message = dbus_connection_pop_message(connection_)) file(message);
    if (const auto it = arrived_.find(serial); it != arrived_.end()) {
      Message reply = std::move(it->second);
      arrived_.erase(it);
      return reply;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !dbus_connection_get_is_connected(connection_)) break;
    const Budget* budget = currentBudget();
    if (budget && budget->cancelled()) break;
    // Writes what is queued and reads what came, waiting at most until
    // the deadline (looking at the cancel flag now and then); false once
    // the connection is closed.
    const auto slice = budget ? std::min(left, CANCEL_CHECK_INTERVAL) : left;
    if (!dbus_connection_read_write(connection_, static_cast<int>(slice.count()))) break;
  }
  forget(serial);
  return {};
}

Message Connection::awaitCall(const std::function<bool(const Message&)>& wanted,
                              std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    while (DBusMessage* message = dbus_connection_pop_message(connection_)) file(message);
    for (auto it = calls_.begin(); it != calls_.end(); ++it)
      if (wanted(*it)) {
        Message call = std::move(*it);
        calls_.erase(it);
        return call;
      }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !dbus_connection_read_write(connection_, static_cast<int>(left.count()))) return {};
  }
}

bool Connection::silent(const std::string& busName) const {
  if (silent_.empty()) return false;
  const Budget* budget = currentBudget();
  if (!budget) return false;
  const auto it = silent_.find(busName);
  return it != silent_.end() && it->second == budget->serial();
}

void Connection::silence(const std::string& busName) {
  const Budget* budget = currentBudget();
  if (busName.empty() || !budget || budget->cancelled()) return;
  // Names of earlier requests are dropped now and then, so that the map
  // stays as small as one request's silent applications.
  if (silent_.size() > 256) std::erase_if(silent_, [&](const auto& entry) { return entry.second != budget->serial(); });
  silent_[busName] = budget->serial();
}

void Connection::forget(dbus_uint32_t serial) {
  if (!arrived_.erase(serial)) forgotten_.insert(serial);
}

Connection::~Connection() {
  dbus_connection_close(connection_);
  dbus_connection_unref(connection_);
}

Message Connection::call(Message request) {
  Batch batch(*this);
  return batch.reply(batch.add(std::move(request)));
}

Message Connection::callByBus(Message request) {
  Batch batch(*this, true);
  return batch.reply(batch.add(std::move(request)));
}

bool Connection::listen(const char* rule) {
  ErrorGuard e;
  dbus_bus_add_match(connection_, rule, &e.error);
  if (dbus_error_is_set(&e.error)) return false;
  keepSignals_ = true;
  return true;
}

void Connection::keepSignal(DBusMessage* message) {
  // A busy application sends thousands while a page loads; past this the
  // oldest are not worth keeping and the taker is told some were lost.
  constexpr size_t MAX_KEPT_SIGNALS = 200000;
  if (signals_.size() >= MAX_KEPT_SIGNALS) {
    signalsDropped_ = true;
    return;
  }
  auto text = [](const char* s) { return s ? std::string(s) : std::string(); };
  Signal signal{text(dbus_message_get_sender(message)), text(dbus_message_get_path(message)),
                text(dbus_message_get_interface(message)), text(dbus_message_get_member(message)), {}, {}};
  dbus_message_ref(message);
  const Message held(message);
  Reader r(held);
  if (auto detail = r.string()) signal.detail = std::move(*detail);
  // (siiv(so)): the detail, two numbers, a variant that may hold the
  // object the signal is about (a child added or removed).
  r.int32();
  r.int32();
  signal.object = r.ref();
  signals_.push_back(std::move(signal));
}

std::vector<Signal> Connection::takeSignals(bool& dropped) {
  // Signals still unread on the socket are read first.
  while (dbus_connection_get_is_connected(connection_)) {
    dbus_connection_read_write(connection_, 0);
    DBusMessage* message = dbus_connection_pop_message(connection_);
    if (!message) break;
    file(message);
  }
  dropped = std::exchange(signalsDropped_, false);
  return std::exchange(signals_, {});
}

std::optional<int> Connection::processOf(const std::string& busName) {
  Message m = Message::call({"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus",
                            "GetConnectionUnixProcessID");
  m.add(busName);
  auto pid = Reader(call(std::move(m))).uint32();
  if (!pid) return std::nullopt;
  return static_cast<int>(*pid);
}

std::optional<std::string> Connection::ownerOf(const std::string& busName) {
  Message m = Message::call({"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus", "GetNameOwner");
  m.add(busName);
  return Reader(call(std::move(m))).string();
}

std::string Connection::uniqueName() const {
  const char* name = dbus_bus_get_unique_name(connection_);
  return name ? name : "";
}

}  // namespace vanu::platform::dbus
