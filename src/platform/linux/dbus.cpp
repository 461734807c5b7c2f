#include "platform/linux/dbus.h"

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

// A string from another process, cut to MAX_FOREIGN_STRING_BYTES on a
// character boundary (libdbus has checked it is UTF-8).
std::string boundedString(const char* text) {
  const size_t full = std::strlen(text);
  if (full <= MAX_FOREIGN_STRING_BYTES) return std::string(text, full);
  size_t cut = MAX_FOREIGN_STRING_BYTES;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text, cut);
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

// --- messages -----------------------------------------------------------------

Message Message::call(const Ref& to, const char* interface, const char* method) {
  return Message(dbus_message_new_method_call(to.bus.c_str(), to.path.c_str(), interface, method));
}

Message Message::property(const Ref& of, const char* interface, const char* name) {
  Message m = call(of, "org.freedesktop.DBus.Properties", "Get");
  m.add(interface).add(name);
  return m;
}

Message& Message::add(std::int32_t v) {
  dbus_message_append_args(m_, DBUS_TYPE_INT32, &v, DBUS_TYPE_INVALID);
  return *this;
}

Message& Message::add(std::uint32_t v) {
  dbus_message_append_args(m_, DBUS_TYPE_UINT32, &v, DBUS_TYPE_INVALID);
  return *this;
}

Message& Message::add(const char* v) {
  // libdbus refuses text that is not UTF-8; an empty string goes instead so
  // that the call still has its arguments.
  const char* safe = dbus_validate_utf8(v, nullptr) ? v : "";
  dbus_message_append_args(m_, DBUS_TYPE_STRING, &safe, DBUS_TYPE_INVALID);
  return *this;
}

Message& Message::add(VariantDouble v) {
  DBusMessageIter args, variant;
  dbus_message_iter_init_append(m_, &args);
  dbus_message_iter_open_container(&args, DBUS_TYPE_VARIANT, DBUS_TYPE_DOUBLE_AS_STRING, &variant);
  dbus_message_iter_append_basic(&variant, DBUS_TYPE_DOUBLE, &v.value);
  dbus_message_iter_close_container(&args, &variant);
  return *this;
}

Message& Message::add(bool v) {
  const dbus_bool_t b = v ? TRUE : FALSE;
  dbus_message_append_args(m_, DBUS_TYPE_BOOLEAN, &b, DBUS_TYPE_INVALID);
  return *this;
}

Message& Message::add(const std::vector<std::string>& v) {
  DBusMessageIter args, array;
  dbus_message_iter_init_append(m_, &args);
  dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING_AS_STRING, &array);
  for (const std::string& item : v) {
    const char* safe = dbus_validate_utf8(item.c_str(), nullptr) ? item.c_str() : "";
    dbus_message_iter_append_basic(&array, DBUS_TYPE_STRING, &safe);
  }
  dbus_message_iter_close_container(&args, &array);
  return *this;
}

Message& Message::addRoleRule(const std::array<std::int32_t, 4>& roles, const std::array<std::int32_t, 2>& states) {
  // Match types: 1 is "all of" (which an empty set always meets), 2 "any of".
  constexpr std::int32_t ALL = 1, ANY = 2;
  const dbus_bool_t invert = FALSE;
  DBusMessageIter args, rule, array, dict;
  dbus_message_iter_init_append(m_, &args);
  dbus_message_iter_open_container(&args, DBUS_TYPE_STRUCT, nullptr, &rule);
  dbus_message_iter_open_container(&rule, DBUS_TYPE_ARRAY, DBUS_TYPE_INT32_AS_STRING, &array);  // states
  if (std::any_of(states.begin(), states.end(), [](std::int32_t word) { return word != 0; }))
    for (const std::int32_t word : states) dbus_message_iter_append_basic(&array, DBUS_TYPE_INT32, &word);
  dbus_message_iter_close_container(&rule, &array);
  dbus_message_iter_append_basic(&rule, DBUS_TYPE_INT32, &ALL);
  dbus_message_iter_open_container(&rule, DBUS_TYPE_ARRAY, "{ss}", &dict);  // attributes
  dbus_message_iter_close_container(&rule, &dict);
  dbus_message_iter_append_basic(&rule, DBUS_TYPE_INT32, &ALL);
  dbus_message_iter_open_container(&rule, DBUS_TYPE_ARRAY, DBUS_TYPE_INT32_AS_STRING, &array);  // roles
  for (const std::int32_t word : roles) dbus_message_iter_append_basic(&array, DBUS_TYPE_INT32, &word);
  dbus_message_iter_close_container(&rule, &array);
  const bool none = std::all_of(roles.begin(), roles.end(), [](std::int32_t word) { return word == 0; });
  dbus_message_iter_append_basic(&rule, DBUS_TYPE_INT32, none ? &ALL : &ANY);
  dbus_message_iter_open_container(&rule, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING_AS_STRING, &array);  // interfaces
  dbus_message_iter_close_container(&rule, &array);
  dbus_message_iter_append_basic(&rule, DBUS_TYPE_INT32, &ALL);
  dbus_message_iter_append_basic(&rule, DBUS_TYPE_BOOLEAN, &invert);
  dbus_message_iter_close_container(&args, &rule);
  return *this;
}

Message& Message::add(VariantBool v) {
  DBusMessageIter args, variant;
  const dbus_bool_t b = v.value ? TRUE : FALSE;
  dbus_message_iter_init_append(m_, &args);
  dbus_message_iter_open_container(&args, DBUS_TYPE_VARIANT, DBUS_TYPE_BOOLEAN_AS_STRING, &variant);
  dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &b);
  dbus_message_iter_close_container(&args, &variant);
  return *this;
}

Message& Message::add(std::uint64_t v) {
  const dbus_uint64_t wide = v;
  dbus_message_append_args(m_, DBUS_TYPE_UINT64, &wide, DBUS_TYPE_INVALID);
  return *this;
}

Message& Message::add(double v) {
  dbus_message_append_args(m_, DBUS_TYPE_DOUBLE, &v, DBUS_TYPE_INVALID);
  return *this;
}

Message& Message::addPath(const std::string& path) {
  // libdbus aborts on a malformed path; the root stands in for one.
  const char* safe = dbus_validate_path(path.c_str(), nullptr) ? path.c_str() : "/";
  dbus_message_append_args(m_, DBUS_TYPE_OBJECT_PATH, &safe, DBUS_TYPE_INVALID);
  return *this;
}

Message& Message::addOptions(const std::map<std::string, std::string>& options) {
  DBusMessageIter args, dict;
  dbus_message_iter_init_append(m_, &args);
  dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict);
  for (const auto& [key, value] : options) {
    DBusMessageIter entry, variant;
    const char* k = key.c_str();
    const char* v = dbus_validate_utf8(value.c_str(), nullptr) ? value.c_str() : "";
    dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &k);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, DBUS_TYPE_STRING_AS_STRING, &variant);
    dbus_message_iter_append_basic(&variant, DBUS_TYPE_STRING, &v);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(&dict, &entry);
  }
  dbus_message_iter_close_container(&args, &dict);
  return *this;
}

// --- reading replies --------------------------------------------------------------

Reader::Reader(const Message& reply) {
  valid_ = reply.ok() && dbus_message_iter_init(reply.get(), &it_);
}

template <typename T>
std::optional<T> Reader::basic(int dbusType) {
  if (type() == DBUS_TYPE_VARIANT) {
    auto inner = enter();
    if (!inner) return std::nullopt;
    auto v = inner->basic<T>(dbusType);
    if (v) next();
    return v;
  }
  if (type() != dbusType) return std::nullopt;
  T value{};
  dbus_message_iter_get_basic(&it_, &value);
  next();
  return value;
}

std::optional<std::int32_t> Reader::int32() { return basic<dbus_int32_t>(DBUS_TYPE_INT32); }
std::optional<std::uint32_t> Reader::uint32() { return basic<dbus_uint32_t>(DBUS_TYPE_UINT32); }
std::optional<std::uint64_t> Reader::uint64() { return basic<dbus_uint64_t>(DBUS_TYPE_UINT64); }
std::optional<double> Reader::number() { return basic<double>(DBUS_TYPE_DOUBLE); }

std::optional<bool> Reader::boolean() {
  auto b = basic<dbus_bool_t>(DBUS_TYPE_BOOLEAN);
  if (!b) return std::nullopt;
  return *b != 0;
}

std::optional<std::string> Reader::string() {
  auto s = basic<const char*>(DBUS_TYPE_STRING);
  if (!s) s = basic<const char*>(DBUS_TYPE_OBJECT_PATH);
  if (!s) return std::nullopt;
  return boundedString(*s);
}

std::optional<std::vector<std::uint8_t>> Reader::bytes() {
  if (type() != DBUS_TYPE_ARRAY) return std::nullopt;
  DBusMessageIter inner;
  dbus_message_iter_recurse(&it_, &inner);
  if (dbus_message_iter_get_arg_type(&inner) != DBUS_TYPE_BYTE && dbus_message_iter_get_arg_type(&inner) != DBUS_TYPE_INVALID)
    return std::nullopt;
  const std::uint8_t* data = nullptr;
  int count = 0;
  if (dbus_message_iter_get_arg_type(&inner) == DBUS_TYPE_BYTE) dbus_message_iter_get_fixed_array(&inner, &data, &count);
  next();
  // The message itself is bounded as it arrives.
  return std::vector<std::uint8_t>(data, data + std::max(count, 0));
}

std::optional<Reader> Reader::enter() {
  const int t = type();
  if (t != DBUS_TYPE_STRUCT && t != DBUS_TYPE_ARRAY && t != DBUS_TYPE_VARIANT && t != DBUS_TYPE_DICT_ENTRY)
    return std::nullopt;
  DBusMessageIter inner;
  dbus_message_iter_recurse(&it_, &inner);
  return Reader(inner);
}

std::optional<Ref> Reader::ref() {
  if (type() == DBUS_TYPE_VARIANT) {
    auto inner = enter();
    if (!inner) return std::nullopt;
    auto r = inner->ref();
    if (r) next();
    return r;
  }
  if (type() != DBUS_TYPE_STRUCT) return std::nullopt;
  Reader fields = *enter();
  auto bus = fields.string();
  auto path = fields.string();
  if (!bus || !path) return std::nullopt;
  next();
  return Ref{std::move(*bus), std::move(*path)};
}

template <typename T>
std::optional<std::vector<T>> Reader::items(std::optional<T> (Reader::*read)()) {
  auto inside = enter();
  if (!inside || type() != DBUS_TYPE_ARRAY) return std::nullopt;
  std::vector<T> out;
  while (inside->type() != DBUS_TYPE_INVALID && out.size() < MAX_LIST_ITEMS) {
    auto item = ((*inside).*read)();
    if (!item) return std::nullopt;  // an item of another type
    out.push_back(std::move(*item));
  }
  next();
  return out;
}

std::optional<std::vector<Ref>> Reader::refs() { return items(&Reader::ref); }
std::optional<std::vector<std::string>> Reader::strings() { return items(&Reader::string); }
std::optional<std::vector<std::uint32_t>> Reader::uint32s() { return items(&Reader::uint32); }

std::optional<std::map<std::string, std::string>> Reader::dictionary() {
  auto entries = enter();
  if (!entries || type() != DBUS_TYPE_ARRAY) return std::nullopt;
  std::map<std::string, std::string> out;
  while (entries->type() == DBUS_TYPE_DICT_ENTRY && out.size() < MAX_LIST_ITEMS) {
    Reader entry = *entries->enter();
    auto key = entry.string();
    auto value = entry.string();
    if (key && value) out.emplace(std::move(*key), std::move(*value));
    entries->next();
  }
  next();
  return out;
}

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
  Connection& via = call.get() ? connection_.towards(named) : connection_;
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

std::optional<int> Connection::processOf(const std::string& busName) {
  Message m = Message::call({"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus",
                            "GetConnectionUnixProcessID");
  m.add(busName);
  auto pid = Reader(call(std::move(m))).uint32();
  if (!pid) return std::nullopt;
  return static_cast<int>(*pid);
}

}  // namespace vanu::platform::dbus
