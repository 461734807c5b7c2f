// Reading D-Bus replies: values of the expected shape come out whole, and a
// reply of another shape reads as absent without moving on. And calls on a
// private bus: replies find their calls in any order, and a peer that never
// answers costs a call its timeout, no more.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/budget.h"
#include "platform/dbus/dbus.h"
#include "support/process.h"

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

void appendRefs(DBusMessageIter& args, const std::vector<std::pair<const char*, const char*>>& refs) {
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

// What another process sends is held only up to a bound: a string is cut
// on a character boundary, a list after its bound.
TEST(DBusReader, ForeignStringsAndListsAreCut) {
  const std::string huge = [] {
    std::string s = "a";  // one byte first, so that the cut falls inside a character
    while (s.size() < MAX_FOREIGN_STRING_BYTES + 10) s += "\xc3\xa9";
    return s;
  }();
  const Message title = reply([&](DBusMessageIter& args) {
    const char* text = huge.c_str();
    dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &text);
  });
  const auto cut = Reader(title).string();
  ASSERT_TRUE(cut);
  EXPECT_LE(cut->size(), MAX_FOREIGN_STRING_BYTES);
  EXPECT_GE(cut->size(), MAX_FOREIGN_STRING_BYTES - 1);
  EXPECT_TRUE(dbus_validate_utf8(cut->c_str(), nullptr)) << "no character is cut in two";

  const Message many = reply([](DBusMessageIter& args) {
    appendRefs(args, std::vector<std::pair<const char*, const char*>>(MAX_LIST_ITEMS + 100, {":1.9", "/o"}));
  });
  const auto children = Reader(many).refs();
  ASSERT_TRUE(children);
  EXPECT_EQ(children->size(), MAX_LIST_ITEMS);
}

// A private bus daemon and its address.
std::string startBus(test::Child& daemon) {
  daemon = test::spawnProgram("dbus-daemon", {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"});
  std::string buffer;
  std::vector<std::string> lines;
  if (daemon.pid > 0)
    test::readLines(daemon.out, buffer, lines, 1, std::chrono::steady_clock::now() + std::chrono::seconds(10));
  return lines.empty() ? "" : lines[0];
}

// A private bus with the helper's connection to it, and a peer on it that
// never reads what it is sent.
class PrivateBus : public ::testing::Test {
 protected:
  void SetUp() override {
    address = startBus(daemon);
    ASSERT_FALSE(address.empty()) << "dbus-daemon prints its address";
    ASSERT_EQ(setenv("AT_SPI_BUS_ADDRESS", address.c_str(), 1), 0);
    connection = Connection::openAccessibilityBus();
    unsetenv("AT_SPI_BUS_ADDRESS");
    ASSERT_TRUE(connection);
    DBusError error;
    dbus_error_init(&error);
    silent = dbus_connection_open_private(address.c_str(), &error);
    ASSERT_TRUE(silent && dbus_bus_register(silent, &error));
    silentPeer = Ref{dbus_bus_get_unique_name(silent), "/"};
  }
  void TearDown() override {
    if (!silent) return;
    dbus_connection_close(silent);
    dbus_connection_unref(silent);
  }

  test::Child daemon;
  std::string address;
  std::unique_ptr<Connection> connection;
  DBusConnection* silent = nullptr;
  Ref silentPeer;
  const Ref bus{"org.freedesktop.DBus", "/org/freedesktop/DBus"};
};

TEST_F(PrivateBus, RepliesFindTheirCallsAndSilenceEndsAtTheTimeout) {
  connection->setTimeout(300);
  const auto start = std::chrono::steady_clock::now();
  {
    Batch batch(*connection);
    const size_t lost = batch.add(Message::call(silentPeer, "org.example.Nobody", "Hello"));
    const size_t id = batch.add(Message::call(bus, "org.freedesktop.DBus", "GetId"));
    const size_t names = batch.add(Message::call(bus, "org.freedesktop.DBus", "ListNames"));
    const size_t alsoLost = batch.add(Message::call(silentPeer, "org.example.Nobody", "Hello"));
    // Asked out of order: each reply is its own call's.
    EXPECT_TRUE(Reader(batch.reply(names)).strings());
    EXPECT_EQ(Reader(batch.reply(id)).string().value_or("").size(), 32u);
    EXPECT_FALSE(batch.reply(lost).ok());
    EXPECT_FALSE(batch.reply(alsoLost).ok());
    // One left unasked when the batch ends is forgotten.
    batch.add(Message::call(silentPeer, "org.example.Nobody", "Hello"));
  }
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(280));
  EXPECT_LT(waited, std::chrono::seconds(2)) << "the silent calls wait out one timeout together";
  // The connection still answers afterwards.
  EXPECT_EQ(Reader(connection->call(Message::call(bus, "org.freedesktop.DBus", "GetId"))).string().value_or("").size(),
            32u);
}

// Inside a request, an application that lets one call time out is not
// waited for again until the next request; no call waits past the
// request's deadline, or on after it is cancelled.
TEST_F(PrivateBus, ARequestWaitsOnASilentApplicationOnceAndNeverPastItsBudget) {
  auto hello = [&] { return connection->call(Message::call(silentPeer, "org.example.Nobody", "Hello")); };
  using Clock = std::chrono::steady_clock;
  auto elapsed = [](Clock::time_point since) { return Clock::now() - since; };

  connection->setTimeout(300);
  for (int request = 0; request < 2; ++request) {
    const Budget budget(Clock::now() + std::chrono::seconds(30), nullptr);
    BudgetScope scope(budget);
    const auto start = Clock::now();
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(hello().ok());
    EXPECT_GE(elapsed(start), std::chrono::milliseconds(280)) << "each request asks afresh";
    EXPECT_LT(elapsed(start), std::chrono::milliseconds(1500)) << "ten calls, one timeout";
    EXPECT_TRUE(connection->call(Message::call(bus, "org.freedesktop.DBus", "GetId")).ok()) << "others still answer";
  }

  connection->setTimeout(5000);
  {
    const Budget budget(Clock::now() + std::chrono::milliseconds(300), nullptr);
    BudgetScope scope(budget);
    const auto start = Clock::now();
    EXPECT_FALSE(hello().ok());
    EXPECT_LT(elapsed(start), std::chrono::milliseconds(1500)) << "the deadline, not the 5 s timeout";
    EXPECT_FALSE(connection->call(Message::call(bus, "org.freedesktop.DBus", "GetId")).ok())
        << "a spent request sends nothing more";
  }
  {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    const Budget budget(Clock::now() + std::chrono::seconds(30), cancelled);
    BudgetScope scope(budget);
    std::thread stop([cancelled] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      cancelled->store(true);
    });
    const auto start = Clock::now();
    EXPECT_FALSE(hello().ok());
    stop.join();
    EXPECT_LT(elapsed(start), std::chrono::milliseconds(1500)) << "a cancel ends the wait";
  }
}

// An application that listens but never accepts fills its socket's queue,
// where a blocking connect would wait for ever: the bus is used instead.
TEST(Connection, APeerThatNeverAcceptsIsGivenUpAtOnce) {
  const std::string path = "/tmp/vanu-full-queue-" + std::to_string(getpid());
  unlink(path.c_str());
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  std::snprintf(where.sun_path, sizeof where.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  std::vector<int> waiting;
  for (int i = 0; i < 64; ++i) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
      close(fd);
      break;
    }
    waiting.push_back(fd);
  }
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Connection::openPeer("unix:path=" + path));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  for (int fd : waiting) close(fd);
  close(listener);
  unlink(path.c_str());
}

// An application names the socket to speak to it directly; the helper goes
// only to a local socket, and learns who listens there from the socket.
TEST(Connection, PeersAreLocalSocketsWhoseListenerIsKnown) {
  // libdbus would start the program of a "unixexec" address.
  for (const char* address : {"unixexec:path=/usr/bin/true", "tcp:host=127.0.0.1,port=9", "autolaunch:",
                              "unix:path=/nonexistent/socket", "not an address"})
    EXPECT_FALSE(Connection::openPeer(address)) << address;

  test::Child daemon;
  const std::string address = startBus(daemon);
  ASSERT_FALSE(address.empty());
  auto peer = Connection::openPeer(address);
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->peerProcess(), daemon.pid) << "the process listening on the socket, not the caller's word";
}

}  // namespace
}  // namespace vanu::platform::dbus
