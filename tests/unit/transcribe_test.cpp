/*
 * Checks speech recognition at three levels: building a word's phones from a dictionary lookup,
 * the JSON reply for a scripted recogniser and consent state, and the reply when recognition runs
 * in a child process. The first two run inside the test, with any waiting done on the harness's
 * clock. The last tests start real programs: one swaps the executable the child is started from,
 * the other spawns the helper and reads its memory map through /proc, so it needs Linux. Replies
 * are compared as whole JSON objects, so an added or missing key fails too.
 */
#include "speech/transcribe.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>

#include "platform/sphinx/pronounce.h"
#include "support/harness.h"
#include "support/process.h"

namespace vanu {
namespace {

using test::Harness;

TEST(Pronounce, BuildsPhonesFromWhatTheDictionaryHas) {
  const std::map<std::string, std::string> dictionary = {
      {"athena", "AH TH IY N AH"}, {"health", "HH EH L TH"}, {"one", "W AH N"}, {"at", "AE T"},
      {"hen", "HH EH N"},          {"refill", "R IY F IH L"}, {"m", "EH M"}};
  // The keys are lower case and the search is exact, so "Refill" and "athenaOne" are found only if
  // pronounce lowers the case before it asks. Of the letters in "MRN" only m is listed, so the
  // phones for R and N have to come from pronounce itself.
  const platform::sphinx::Lookup lookup = [&](const std::string& w) -> std::optional<std::string> {
    const auto it = dictionary.find(w);
    if (it == dictionary.end()) return std::nullopt;
    return it->second;
  };
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"Vanu", "V AE N UW"},                                // fixed: no dictionary can know it
      {"refill", "R IY F IH L"},                           // the dictionary's own
      {"Refill", "R IY F IH L"},                           // in any case
      {"MRN", "EH M AA R EH N"},                           // an initialism, letter by letter
      {"athenahealth", "AH TH IY N AH HH EH L TH"},        // a compound
      {"athenaOne", "AH TH IY N AH W AH N"},               // a compound, whatever its case
      {"athenahen", "AH TH IY N AH HH EH N"},              // fewest parts, not at + hen…
      {"zzyzx", std::nullopt},                             // nothing to build it from
      {"athenaz", std::nullopt},                           // one letter left over
  };
  for (const auto& [word, phones] : cases) EXPECT_EQ(platform::sphinx::pronounce(word, lookup), phones) << word;
}

// The recogniser's outcomes as the child reports them, with a scripted
// recogniser on the simulated desktop.
TEST(Transcribe, RecogniserOutcomes) {
  struct Case {
    const char* name;
    json recognizer;
    json reply;
  };
  // Error 1110 counts as a success with empty text, since silence is not a failure; error 203
  // fails and hands its description on as the error. Where the script leaves onDevice out, the
  // reply says true.
  const Case cases[] = {
      {"final result", {{"result", {{"text", "Refill the metformin."}}}},
       {{"ok", true}, {"text", "Refill the metformin."}, {"onDevice", true}}},
      {"server recogniser", {{"onDevice", false}, {"result", {{"text", "Chart note."}}}},
       {{"ok", true}, {"text", "Chart note."}, {"onDevice", false}}},
      {"no speech", {{"result", {{"error", 1110}, {"description", "No speech detected"}}}},
       {{"ok", true}, {"text", ""}, {"onDevice", true}}},
      {"other error", {{"result", {{"error", 203}, {"description", "Retry"}}}}, {{"ok", false}, {"error", "Retry"}}},
      {"not available", {{"available", false}}, {{"ok", false}, {"error", "speech-unavailable"}}},
      {"locale it lacks", {{"locales", {"de-DE"}}}, {{"ok", false}, {"error", "speech-unavailable"}}},
  };
  for (const Case& c : cases) {
    Harness h(json{{"recognizer", c.recognizer}});
    EXPECT_EQ(transcribe(h.sim(), h.clock, "/any.wav", "en-US"), c.reply) << c.name;
  }
}

TEST(Transcribe, ConsentStates) {
  struct Case {
    int state;
    int onPrompt;
    bool asks;
    const char* error;  // null: recognised
  };
  // `state` is the consent found at the start and `onPrompt` what asking turns it into. Only 0
  // leads to a request: 3 goes straight on to recognition, while 1 and 2 end as denied without
  // asking. After a request the new state decides, and a 0 that stays 0 is reported as
  // unavailable, not as denied.
  const Case cases[] = {
      {3, 3, false, nullptr},
      {1, 3, false, "speech-denied"},
      {2, 3, false, "speech-denied"},
      {0, 3, true, nullptr},
      {0, 1, true, "speech-denied"},
      {0, 0, true, "speech-unavailable"},  // the person still has not answered
  };
  for (const Case& c : cases) {
    Harness h(json{{"consents", {{"speech", c.state}, {"speechOnPrompt", c.onPrompt}}},
                   {"recognizer", {{"result", {{"text", "Yes."}}}}}});
    const json reply = transcribe(h.sim(), h.clock, "/any.wav", "en-US");
    const json expected = c.error ? json{{"ok", false}, {"error", c.error}}
                                  : json{{"ok", true}, {"text", "Yes."}, {"onDevice", true}};
    EXPECT_EQ(reply, expected) << c.state << " then " << c.onPrompt;
    const auto calls = h.sim().calls();
    // The simulated desktop logs its calls by name, which shows whether the person was asked even
    // where the replies are equal, as for states 1 and 0 then 1.
    const bool asked = std::find(calls.begin(), calls.end(), "requestAuthorization") != calls.end();
    const bool recognised = std::find(calls.begin(), calls.end(), "recognizer en-US") != calls.end();
    EXPECT_EQ(asked, c.asks) << c.state;
    EXPECT_EQ(recognised, c.error == nullptr) << "no recogniser is made without consent";
  }
}

TEST(Transcribe, RecognitionThatNeverEndsTimesOutAfterAMinute) {
  Harness h(json{{"recognizer", {{"result", "never"}}}});
  const auto before = h.clock.now();
  EXPECT_EQ(transcribe(h.sim(), h.clock, "/any.wav", "en-US"), (json{{"ok", false}, {"error", "timeout"}}));
  // Exactly 60 seconds: a last wait that ran past the deadline would fail here.
  EXPECT_EQ(h.clock.now() - before, std::chrono::seconds(60));
}

TEST(TranscribeInOwnProcess, ChildThatFailsToStartOrSaysNothing) {
  Harness h(json::object());
  h.ctx->executable = "/nonexistent/vanu-helper";
  EXPECT_EQ(transcribeInOwnProcess(*h.ctx, "/a.wav", "en-US"),
            (json{{"ok", false}, {"error", "speech-unavailable"}}));
  // A child that ends without writing anything, and one that writes a JSON
  // value that is not an object.
  h.ctx->executable = "/bin/true";
  EXPECT_EQ(transcribeInOwnProcess(*h.ctx, "/a.wav", "en-US"), (json{{"ok", false}, {"error", "speech-denied"}}));
  // echo prints its arguments back, so the child does write something, but no reply object. That
  // is answered like silence, whereas a child that cannot be started gives speech-unavailable.
  h.ctx->executable = "/bin/echo";
  EXPECT_EQ(transcribeInOwnProcess(*h.ctx, "/a.wav", "en-US"), (json{{"ok", false}, {"error", "speech-denied"}}))
      << "echo writes: --speech /a.wav en-US";
}

}  // namespace
}  // namespace vanu

namespace vanu {
namespace {

// The audio and speech libraries are loaded only by the speech child: the
// service process starts without them, and so starts quickly.
TEST(SpeechModule, TheServiceProcessStartsWithoutIt) {
  test::Child helper = test::spawnHelper({"vanu-helper", "--sim-desktop", "examples/ehr-demo.json"});
  ASSERT_GT(helper.pid, 0);
  std::string buffer;
  std::vector<std::string> lines;
  // The ready event has to arrive before the maps are read, or libraries still being loaded at
  // start would be missed.
  test::readLines(helper.out, buffer, lines, 1, std::chrono::steady_clock::now() + std::chrono::seconds(20));
  ASSERT_EQ(lines.size(), 1u) << "the ready event";
  std::ifstream maps("/proc/" + std::to_string(helper.pid) + "/maps");
  const std::string mapped((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  // Without this check an unreadable maps file would give an empty string, and the searches below
  // would pass without having tested anything.
  EXPECT_NE(mapped.find("libicuuc"), std::string::npos) << "the maps were read";
  for (const char* library : {"libavformat", "libavcodec", "libpocketsphinx", "libvanu-speech"})
    EXPECT_EQ(mapped.find(library), std::string::npos) << library;
}

}  // namespace
}  // namespace vanu
