// Messages and the reading of replies: building calls with their
// arguments, and reading what another process answered, bounded and typed.
// The connections and batches that carry them are in dbus.cpp.
#include "platform/dbus/dbus.h"

#include <algorithm>
#include <cstring>

namespace vanu::platform::dbus {

namespace {

// A string from another process, cut to MAX_FOREIGN_STRING_BYTES on a
// character boundary (libdbus has checked it is UTF-8).
std::string boundedString(const char* text) {
  const size_t full = std::strlen(text);
  if (full <= MAX_FOREIGN_STRING_BYTES) return std::string(text, full);
  size_t cut = MAX_FOREIGN_STRING_BYTES;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text, cut);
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

Message& Message::addFd(int fd) {
  dbus_message_append_args(m_, DBUS_TYPE_UNIX_FD, &fd, DBUS_TYPE_INVALID);
  return *this;
}

Message& Message::addPath(const std::string& path) {
  // libdbus aborts on a malformed path; the root stands in for one.
  const char* safe = dbus_validate_path(path.c_str(), nullptr) ? path.c_str() : "/";
  dbus_message_append_args(m_, DBUS_TYPE_OBJECT_PATH, &safe, DBUS_TYPE_INVALID);
  return *this;
}

namespace {

// An a{sv} of one basic type; `append` adds a value inside its variant.
template <typename Value, typename Append>
void appendOptions(DBusMessage* m, const std::map<std::string, Value>& options, const char* type, Append append) {
  DBusMessageIter args, dict;
  dbus_message_iter_init_append(m, &args);
  dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict);
  for (const auto& [key, value] : options) {
    DBusMessageIter entry, variant;
    const char* k = key.c_str();
    dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &k);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, type, &variant);
    append(variant, value);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(&dict, &entry);
  }
  dbus_message_iter_close_container(&args, &dict);
}

}  // namespace

Message& Message::addOptions(const std::map<std::string, std::string>& options) {
  appendOptions(m_, options, DBUS_TYPE_STRING_AS_STRING, [](DBusMessageIter& variant, const std::string& value) {
    const char* v = dbus_validate_utf8(value.c_str(), nullptr) ? value.c_str() : "";
    dbus_message_iter_append_basic(&variant, DBUS_TYPE_STRING, &v);
  });
  return *this;
}

Message& Message::addOptions(const std::map<std::string, bool>& options) {
  appendOptions(m_, options, DBUS_TYPE_BOOLEAN_AS_STRING, [](DBusMessageIter& variant, bool value) {
    const dbus_bool_t b = value ? TRUE : FALSE;
    dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &b);
  });
  return *this;
}

// --- reading replies --------------------------------------------------------------

Reader::Reader(const Message& reply) {
  // A call's arguments read the same way (calls the helper answers), and
  // a signal's.
  const int type = reply.get() ? dbus_message_get_type(reply.get()) : DBUS_MESSAGE_TYPE_INVALID;
  const bool call = type == DBUS_MESSAGE_TYPE_METHOD_CALL || type == DBUS_MESSAGE_TYPE_SIGNAL;
  valid_ = (reply.ok() || call) && dbus_message_iter_init(reply.get(), &it_);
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

}  // namespace vanu::platform::dbus
