// Reading D-Bus replies: values of the expected shape come out whole, and a
// reply of another shape reads as absent without moving on.
#include <gtest/gtest.h>

#include "platform/linux/dbus.h"

namespace vanu::platform::dbus {
namespace {

// A method return; `fill` appends its arguments.
template <typename Fill>
Message reply(Fill fill) {
  DBusMessage* m = dbus_message_new(DBUS_MESSAGE_TYPE_METHOD_RETURN);
  DBusMessageIter args;
  dbus_message_iter_init_append(m, &args);
  fill(args);
  return Message(m);
}

void appendRefs(DBusMessageIter& args, std::initializer_list<std::pair<const char*, const char*>> refs) {
  DBusMessageIter array, item;
  dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "(so)", &array);
  for (const auto& [bus, path] : refs) {
    dbus_message_iter_open_container(&array, DBUS_TYPE_STRUCT, nullptr, &item);
    dbus_message_iter_append_basic(&item, DBUS_TYPE_STRING, &bus);
    dbus_message_iter_append_basic(&item, DBUS_TYPE_OBJECT_PATH, &path);
    dbus_message_iter_close_container(&array, &item);
  }
  dbus_message_iter_close_container(&args, &array);
}

TEST(DBusReader, ReadsWhatIsThereAndNothingElse) {
  const Message children = reply([](DBusMessageIter& args) {
    appendRefs(args, {{":1.5", "/org/a11y/atspi/accessible/3"}, {":1.5", "/org/a11y/atspi/null"}});
    const char* tail = "after";
    dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &tail);
  });
  Reader r(children);
  EXPECT_FALSE(r.string()) << "an array is not a string";
  EXPECT_FALSE(r.uint32s()) << "nor an array of numbers";
  const auto refs = r.refs();
  ASSERT_TRUE(refs);
  ASSERT_EQ(refs->size(), 2u);
  EXPECT_EQ((*refs)[0], (Ref{":1.5", "/org/a11y/atspi/accessible/3"}));
  EXPECT_FALSE((*refs)[0].null());
  EXPECT_TRUE((*refs)[1].null());
  EXPECT_EQ(r.string(), "after");
  EXPECT_FALSE(r.string()) << "past the end";

  // A property's value comes in a variant.
  const Message number = reply([](DBusMessageIter& args) {
    DBusMessageIter variant;
    const double value = 7.5;
    dbus_message_iter_open_container(&args, DBUS_TYPE_VARIANT, "d", &variant);
    dbus_message_iter_append_basic(&variant, DBUS_TYPE_DOUBLE, &value);
    dbus_message_iter_close_container(&args, &variant);
  });
  EXPECT_FALSE(Reader(number).string());
  EXPECT_EQ(Reader(number).number(), 7.5);

  const Message attributes = reply([](DBusMessageIter& args) {
    DBusMessageIter dict, entry;
    dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{ss}", &dict);
    for (const auto& [k, v] : {std::pair{"placeholder-text", "Search"}, std::pair{"text-input-type", "search"}}) {
      dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
      dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &k);
      dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &v);
      dbus_message_iter_close_container(&dict, &entry);
    }
    dbus_message_iter_close_container(&args, &dict);
  });
  const auto map = Reader(attributes).dictionary();
  ASSERT_TRUE(map);
  EXPECT_EQ(map->at("placeholder-text"), "Search");
  EXPECT_FALSE(Reader(attributes).refs()) << "entries are not references";

  // No reply, or an error, reads as nothing at all.
  EXPECT_FALSE(Reader(Message()).uint32());
  Message error(dbus_message_new(DBUS_MESSAGE_TYPE_ERROR));
  EXPECT_FALSE(Reader(error).string());
}

}  // namespace
}  // namespace vanu::platform::dbus
