// Runs the transcripts in tests/transcripts against the real binary. A
// transcript is a text file of lines:
//
//   # a comment
//   args: --sim-desktop examples/ehr-demo.json    (paths relative to the source tree)
//   > {"cmd": "ping", "id": 1}                    a request line, sent as written
//   >> {"cmd": "ping"}\r                          a request line with escapes: \r \n \t \\ \xHH,
//                                                 and {{repeat:N:TEXT}} for N copies of TEXT
//   < {"id": 1, "ok": true, "pid": $PID}          the next reply or event, compared as JSON
//   stderr< vanu-helper: could not encode ...     a line expected on standard error
//
// Every request is sent, the expected lines are awaited in order (the ready
// event aside, which is checked on its own), then standard input is closed
// and the helper must end with status 0 without writing anything more.
//
// With VANU_REGENERATE_TRANSCRIPTS=1 in the environment the runner checks
// nothing: it writes what the helper answered in place of each file's "< "
// lines, for review in a diff (git diff tests/transcripts).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/process.h"

extern char** environ;

namespace {

using nlohmann::json;
using vanu::test::Child;
using vanu::test::readLines;
using vanu::test::spawnHelper;
namespace fs = std::filesystem;

struct Transcript {
  std::vector<std::string> args;
  std::string input;
  std::vector<std::string> expected;  // JSON texts, with $PID
  std::vector<std::string> expectedErrors;
  std::vector<std::string> lines;  // the file as written
};

// {{repeat:N:TEXT}} becomes N copies of TEXT.
std::string expandRepeats(const std::string& text) {
  std::string out;
  size_t i = 0;
  for (;;) {
    const size_t open = text.find("{{repeat:", i);
    if (open == std::string::npos) return out + text.substr(i);
    out += text.substr(i, open - i);
    const size_t colon = text.find(':', open + 9);
    const size_t close = text.find("}}", colon);
    const long count = std::stol(text.substr(open + 9, colon - open - 9));
    for (long k = 0; k < count; ++k) out += text.substr(colon + 1, close - colon - 1);
    i = close + 2;
  }
}

std::string unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 9, "{{repeat:") == 0) {
      const size_t colon = text.find(':', i + 9);
      const size_t close = text.find("}}", colon);
      const long count = std::stol(text.substr(i + 9, colon - i - 9));
      const std::string piece = unescape(text.substr(colon + 1, close - colon - 1));
      for (long k = 0; k < count; ++k) out += piece;
      i = close + 1;
      continue;
    }
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    if (c == 'r') out += '\r';
    else if (c == 'n') out += '\n';
    else if (c == 't') out += '\t';
    else if (c == 'x') {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else out += c;
  }
  return out;
}

Transcript load(const fs::path& file) {
  Transcript t;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    t.lines.push_back(line);
    if (line.empty() || line[0] == '#') continue;
    if (line.rfind("args:", 0) == 0) {
      std::istringstream words(line.substr(5));
      std::string w;
      while (words >> w) t.args.push_back(w);
    } else if (line.rfind(">> ", 0) == 0) {
      t.input += unescape(line.substr(3)) + "\n";
    } else if (line.rfind("> ", 0) == 0) {
      t.input += line.substr(2) + "\n";
    } else if (line.rfind("< ", 0) == 0) {
      t.expected.push_back(expandRepeats(line.substr(2)));
    } else if (line.rfind("stderr< ", 0) == 0) {
      t.expectedErrors.push_back(line.substr(8));
    } else {
      ADD_FAILURE() << file << ": cannot read the line: " << line;
    }
  }
  return t;
}

std::vector<std::string> transcriptNames() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(fs::path(vanu::test::sourceDir()) / "tests" / "transcripts"))
    if (entry.path().extension() == ".test") names.push_back(entry.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool regenerating() {
  const char* flag = std::getenv("VANU_REGENERATE_TRANSCRIPTS");
  return flag && std::string(flag) == "1";
}

// The transcript with its "< " lines replaced by `replies`, the process id
// written back as $PID; a line the reply still matches stays as written.
std::string regenerated(const Transcript& t, const std::vector<json>& replies, pid_t pid) {
  auto line = [&](const json& reply) {
    std::string text = reply.dump();
    const std::string number = std::to_string(pid);
    for (const char* after : {",", "}"})
      for (size_t at; (at = text.find(":" + number + after)) != std::string::npos;)
        text.replace(at + 1, number.size(), "$PID");
    return "< " + text + "\n";
  };
  size_t last = 0;
  for (size_t i = 0; i < t.lines.size(); ++i)
    if (t.lines[i].rfind("< ", 0) == 0) last = i + 1;
  auto matches = [&](const std::string& written, const json& reply) {
    std::string text = expandRepeats(written.substr(2));
    for (size_t at; (at = text.find("$PID")) != std::string::npos;) text.replace(at, 4, std::to_string(pid));
    return json::parse(text, nullptr, false) == reply;
  };
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < t.lines.size(); ++i) {
    if (t.lines[i].rfind("< ", 0) == 0) {
      if (next < replies.size()) {
        out += matches(t.lines[i], replies[next]) ? t.lines[i] + "\n" : line(replies[next]);
        ++next;
      }
    } else {
      out += t.lines[i] + "\n";
    }
    // Replies beyond the expected ones follow the last expected line.
    if (i + 1 == last || (last == 0 && i + 1 == t.lines.size()))
      while (next < replies.size()) out += line(replies[next++]);
  }
  return out;
}

class TranscriptTest : public testing::TestWithParam<std::string> {};

TEST_P(TranscriptTest, RepliesAsWritten) {
  const fs::path source(vanu::test::sourceDir());
  const Transcript t = load(source / "tests" / "transcripts" / (GetParam() + ".test"));

  Child helper = spawnHelper(t.args);
  ASSERT_GT(helper.pid, 0);
  const pid_t child = helper.pid;

  // The requests go in from another thread, so that a helper that answers
  // while we still write never blocks on a full pipe.
  std::thread writer([fd = helper.in, input = t.input] {
    size_t done = 0;
    while (done < input.size()) {
      const ssize_t n = write(fd, input.data() + done, input.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  });

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string buffer;
  std::vector<std::string> lines;
  // The MCP face sends no ready event: its output is protocol messages only.
  const bool mcp = std::find(t.args.begin(), t.args.end(), "--mcp") != t.args.end();
  readLines(helper.out, buffer, lines, t.expected.size() + (mcp ? 0 : 1), deadline);
  writer.join();
  if (regenerating()) {
    // Everything the helper writes until its input ends.
    helper.closeInput();
    readLines(helper.out, buffer, lines, SIZE_MAX, std::chrono::steady_clock::now() + std::chrono::seconds(10));
    std::vector<json> all;
    for (const std::string& text : lines) {
      json message = json::parse(text, nullptr, false);
      if (!(message.is_object() && message.value("event", "") == "ready")) all.push_back(std::move(message));
    }
    std::ofstream(source / "tests" / "transcripts" / (GetParam() + ".test")) << regenerated(t, all, child);
    GTEST_SKIP() << "rewritten for review";
  }

  // The ready event comes once, with the helper's process id.
  int readyCount = 0;
  std::vector<json> replies;
  for (const std::string& line : lines) {
    json message = json::parse(line, nullptr, false);
    ASSERT_FALSE(message.is_discarded()) << "not JSON: " << line;
    if (message.is_object() && message.value("event", "") == "ready") {
      ++readyCount;
      EXPECT_EQ(message, (json{{"event", "ready"}, {"pid", child}}));
      continue;
    }
    replies.push_back(message);
  }
  EXPECT_EQ(readyCount, mcp ? 0 : 1);
  ASSERT_EQ(replies.size(), t.expected.size()) << "got: " << testing::PrintToString(lines);
  for (size_t i = 0; i < replies.size(); ++i) {
    std::string text = t.expected[i];
    for (size_t at; (at = text.find("$PID")) != std::string::npos;) text.replace(at, 4, std::to_string(child));
    const json want = json::parse(text, nullptr, false);
    ASSERT_FALSE(want.is_discarded()) << "bad expected line: " << t.expected[i];
    EXPECT_EQ(replies[i], want) << "reply " << i + 1;
  }

  // The end of input ends the helper, with nothing more written.
  helper.closeInput();
  std::vector<std::string> extra;
  readLines(helper.out, buffer, extra, SIZE_MAX, std::chrono::steady_clock::now() + std::chrono::seconds(10));
  EXPECT_TRUE(extra.empty()) << "unexpected: " << testing::PrintToString(extra);
  const int status = helper.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

  std::string errBuffer;
  std::vector<std::string> errLines;
  readLines(helper.err, errBuffer, errLines, SIZE_MAX, std::chrono::steady_clock::now() + std::chrono::seconds(2));
  EXPECT_EQ(errLines, t.expectedErrors);
}

INSTANTIATE_TEST_SUITE_P(Transcripts, TranscriptTest, testing::ValuesIn(transcriptNames()),
                         [](const testing::TestParamInfo<std::string>& param) {
                           std::string name = param.param;
                           for (char& c : name)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// Runs the helper with `args`, closing its input once it wrote a line or
// ended; returns what it wrote and its exit status.
std::pair<std::string, int> runHelper(const std::vector<std::string>& args) {
  Child helper = spawnHelper(args);
  if (helper.pid < 0) return {"", -1};
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(helper.out, buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<size_t>(n));
    if (text.find('\n') != std::string::npos) helper.closeInput();
  }
  const int status = helper.wait();
  return {text, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(EndOfInput, EndsTheHelperEvenWhileACommandRuns) {
  // Ten "wait" steps keep the work queue busy for 7 s; the helper must not
  // wait for them once its input ends. (Sanitizer builds end slowly, so the
  // bound is loose; the work left undone is the proof.)
  Child helper = spawnHelper({"--sim-desktop", "examples/ehr-demo.json"});
  ASSERT_GT(helper.pid, 0);
  std::string buffer;
  std::vector<std::string> lines;
  readLines(helper.out, buffer, lines, 1, std::chrono::steady_clock::now() + std::chrono::seconds(10));
  ASSERT_EQ(lines.size(), 1u) << "the ready event";
  std::string request;
  for (int i = 0; i < 10; ++i)
    request += R"({"cmd": "perform", "pid": 812, "windowId": 305, "action": "wait", "id": )" + std::to_string(i) + "}\n";
  ASSERT_EQ(write(helper.in, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto closed = std::chrono::steady_clock::now();
  helper.closeInput();
  readLines(helper.out, buffer, lines, SIZE_MAX, closed + std::chrono::seconds(10));
  const auto ended = std::chrono::steady_clock::now();
  const int status = helper.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_LE(lines.size(), 6u) << "the ready event and at most the first waits' replies";
  EXPECT_LT(ended - closed, std::chrono::seconds(5)) << "all ten waits would take 7 s";
}

TEST(Watch, RealInputWaitsForThePersonsPause) {
  // The person types for half a second once the watch is on; a click that
  // needs the real pointer waits until 0.8 s have passed since the last key.
  Child helper = spawnHelper({"--sim-desktop", "tests/data/person-busy.json"});
  ASSERT_GT(helper.pid, 0);
  std::string buffer;
  std::vector<std::string> lines;
  auto send = [&](const std::string& line) {
    const std::string text = line + "\n";
    return write(helper.in, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  };
  auto awaitMessage = [&](const char* key, const json& value) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (size_t seen = 0;; ++seen) {
      readLines(helper.out, buffer, lines, seen + 1, deadline);
      if (lines.size() <= seen) return false;
      const json message = json::parse(lines[seen], nullptr, false);
      if (message.is_object() && message.value(key, json()) == value) return true;
    }
  };
  auto awaitReply = [&](int id) { return awaitMessage("id", id); };
  ASSERT_TRUE(send(R"({"cmd": "watch", "on": true, "id": 1})"));
  // Time counts from the person's first key as the helper saw it: on a busy
  // machine the scripted person may start well after the watch's reply.
  ASSERT_TRUE(awaitMessage("event", "person-input"));
  const auto watched = std::chrono::steady_clock::now();
  ASSERT_TRUE(send(R"({"cmd": "perform", "pid": 812, "windowId": 305, "action": "clickAt", "x": 150, "y": 120, "id": 2})"));
  lines.clear();
  ASSERT_TRUE(awaitReply(2));
  EXPECT_EQ(json::parse(lines.back()), (json{{"id", 2}, {"ok", true}, {"method", "mouse"}}));
  EXPECT_GE(std::chrono::steady_clock::now() - watched, std::chrono::milliseconds(1200))
      << "the last key came 0.5 s after the watch began";
  helper.closeInput();
  readLines(helper.out, buffer, lines, SIZE_MAX, std::chrono::steady_clock::now() + std::chrono::seconds(10));
}

TEST(Screenshot, ThroughTheBinary) {
  // The chart window is 1100 × 760 points at scale 1.
  Child helper = spawnHelper({"--sim-desktop", "examples/ehr-demo.json"});
  ASSERT_GT(helper.pid, 0);
  const std::string request = R"({"cmd": "screenshot", "windowId": 305, "maxWidth": 550, "id": 7})" "\n";
  ASSERT_EQ(write(helper.in, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  std::string buffer;
  std::vector<std::string> lines;
  readLines(helper.out, buffer, lines, 2, std::chrono::steady_clock::now() + std::chrono::seconds(20));
  helper.closeInput();
  ASSERT_EQ(lines.size(), 2u);
  const json reply = json::parse(lines[1]);
  EXPECT_EQ(reply.value("id", 0), 7);
  EXPECT_EQ(reply.value("ok", false), true);
  EXPECT_EQ(reply.value("width", 0), 550);
  EXPECT_EQ(reply.value("height", 0), 380);
  // Base64 of a JPEG starts with the start-of-image marker FF D8 FF.
  EXPECT_EQ(reply.value("jpeg", "").substr(0, 4), "/9j/");
}

// Audio made at test time: a sentence spoken by flite, converted by ffmpeg
// into the formats a recorder produces, two seconds of silence, and a file
// that is not audio at all.
class Speech : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = fs::temp_directory_path() / ("vanu-speech-" + std::to_string(getpid()));
    fs::create_directories(folder_);
    const std::string wav = path("spoken.wav");
    ok_ = run("flite -voice slt -t 'Blood pressure is one hundred forty over ninety.' -o " + wav);
    for (const char* format : {"flac", "ogg", "mp3", "m4a"})
      ok_ = ok_ && run("ffmpeg -loglevel error -y -i " + wav + " -ar 44100 -ac 2 " + path(std::string("spoken.") + format));
    ok_ = ok_ && run("ffmpeg -loglevel error -y -f lavfi -i anullsrc=r=16000:cl=mono -t 2 " + path("silence.wav"));
    std::ofstream(path("notes.wav")) << "Not audio, only a name that says so.\n";
  }
  static void TearDownTestSuite() { fs::remove_all(folder_); }
  static std::string path(const std::string& name) { return (folder_ / name).string(); }
  static bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

  static fs::path folder_;
  static bool ok_;
};
fs::path Speech::folder_;
bool Speech::ok_ = false;

TEST_F(Speech, TranscribesThroughTheBinaryInEveryFormatSideBySide) {
  ASSERT_TRUE(ok_) << "flite and ffmpeg make the test audio (scripts/install-deps installs them)";
  Child helper = spawnHelper({});
  ASSERT_GT(helper.pid, 0);
  // All at once: each runs in a child of its own on the shared pool.
  std::string requests;
  const std::vector<std::string> formats = {"wav", "flac", "ogg", "mp3", "m4a"};
  for (const std::string& format : formats)
    requests += json{{"cmd", "transcribe"}, {"id", format}, {"path", path("spoken." + format)}, {"locale", "en-US"}}
                    .dump() + "\n";
  requests += json{{"cmd", "transcribe"}, {"id", "no locale"}, {"path", path("spoken.wav")}}.dump() + "\n";
  requests += json{{"cmd", "transcribe"}, {"id", "silence"}, {"path", path("silence.wav")}}.dump() + "\n";
  requests += json{{"cmd", "transcribe"}, {"id", "french"}, {"path", path("spoken.wav")}, {"locale", "fr-FR"}}
                  .dump() + "\n";
  requests += json{{"cmd", "transcribe"}, {"id", "missing"}, {"path", path("nothing-here.wav")}}.dump() + "\n";
  requests += json{{"cmd", "transcribe"}, {"id", "not audio"}, {"path", path("notes.wav")}}.dump() + "\n";
  requests += json{{"cmd", "ping"}, {"id", "ping"}}.dump() + "\n";
  ASSERT_EQ(write(helper.in, requests.data(), requests.size()), static_cast<ssize_t>(requests.size()));
  std::string buffer;
  std::vector<std::string> lines;
  readLines(helper.out, buffer, lines, 12, std::chrono::steady_clock::now() + std::chrono::seconds(120));
  helper.closeInput();
  std::map<std::string, json> replies;
  for (const std::string& line : lines) {
    const json message = json::parse(line);
    if (message.contains("id")) replies[message["id"].get<std::string>()] = message;
  }
  ASSERT_EQ(replies.size(), 11u) << "every request answered";
  EXPECT_EQ(lines[1], R"({"id":"ping","ok":true,"pid":)" + std::to_string(helper.pid) + "}")
      << "a transcription does not hold up other commands";
  auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  for (const char* id : {"wav", "flac", "ogg", "mp3", "m4a", "no locale"}) {
    const json& reply = replies[id];
    EXPECT_EQ(reply.value("ok", false), true) << id << ": " << reply.dump();
    EXPECT_EQ(reply.value("onDevice", false), true) << id;
    const std::string text = lower(reply.value("text", ""));
    for (const char* word : {"blood pressure", "hundred", "ninety"})
      EXPECT_NE(text.find(word), std::string::npos) << id << " heard: " << text;
  }
  EXPECT_EQ(replies["silence"], (json{{"id", "silence"}, {"ok", true}, {"text", ""}, {"onDevice", true}}));
  EXPECT_EQ(replies["french"], (json{{"id", "french"}, {"ok", false}, {"error", "speech-unavailable"}}));
  for (const char* id : {"missing", "not audio"}) {
    EXPECT_EQ(replies[id].value("ok", true), false) << id;
    EXPECT_TRUE(replies[id].value("error", "").starts_with("The audio file could not be")) << replies[id].dump();
  }
}

TEST(Transcribe, ChildStartsWhenTheHelperWasFoundThroughPath) {
  // Started as "vanu-helper" in a folder where no such file is: the child
  // must still be the helper itself, which answers with the recogniser's
  // own error (a child that failed to start would be "speech-unavailable").
  Child helper = spawnHelper({}, "vanu-helper");
  ASSERT_GT(helper.pid, 0);
  const std::string request = R"({"cmd": "transcribe", "path": "/nonexistent.wav", "id": 1})" "\n";
  ASSERT_EQ(write(helper.in, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  std::string buffer;
  std::vector<std::string> lines;
  readLines(helper.out, buffer, lines, 2, std::chrono::steady_clock::now() + std::chrono::seconds(30));
  helper.closeInput();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(json::parse(lines[1]),
            (json{{"id", 1}, {"ok", false}, {"error", "The audio file could not be opened: No such file or directory"}}));
}

TEST(SpeechMode, WritesOneObjectWithoutLineFeed) {
  // Without a recogniser for the locale, the child says so.
  EXPECT_EQ(runHelper({"--speech", "/nonexistent.wav", "fr-FR"}),
            std::make_pair(std::string(R"({"error":"speech-unavailable","ok":false})"), 0));
  // Later arguments are ignored, and the simulated desktop's consent holds.
  const std::string denied = (fs::path(vanu::test::sourceDir()) / "tests" / "data" / "speech-denied.json").string();
  EXPECT_EQ(runHelper({"--speech", "/nonexistent.wav", "en-US", "--vanu-pid", "5", "--sim-desktop", denied}),
            std::make_pair(std::string(R"({"error":"speech-denied","ok":false})"), 0));
}

TEST(SpeechMode, OnlyAsArgumentsOneToThree) {
  // Too few arguments, or the flag in another place: service mode, which
  // announces itself and ends with its input.
  for (const auto& args : {std::vector<std::string>{"--speech", "/tmp/a.wav"},
                           std::vector<std::string>{"--vanu-pid", "5", "--speech", "/tmp/a.wav", "en-US"}}) {
    auto [text, status] = runHelper(args);
    const json ready = json::parse(text, nullptr, false);
    EXPECT_EQ(ready.value("event", ""), "ready") << text;
    EXPECT_EQ(status, 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
