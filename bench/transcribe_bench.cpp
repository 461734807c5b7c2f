// Transcription benchmark: real-time factor and word error rate of the
// device recogniser over clinical sentences synthesised with flite (two
// voices), with and without the hint words. Needs flite on PATH.
// Usage: transcribe_bench [work folder]   (default: a new folder under /tmp)
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <semaphore>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sphinx/audio.h"
#include "platform/sphinx/sphinx_speech.h"
#include "speech/transcribe.h"

using namespace vanu;
namespace fs = std::filesystem;

namespace {

// Each sentence goes between double quotes on a shell command line, so keep double quotes, dollar
// signs and backquotes out of it.
const char* const SENTENCES[] = {
    "Vanu, open the chart note for this patient.",
    "Please check the MRN before you sign the order.",
    "Send the refill request to athenahealth today.",
    "Log in to athenaOne and review the lab results.",
    "The patient reports chest pain and shortness of breath.",
    "Blood pressure is one hundred forty over ninety.",
    "Schedule a follow up visit in two weeks.",
    "Vanu, add a chart note about the refill.",
    "Her MRN is listed on the first page of the chart.",
    "Continue metformin five hundred milligrams twice a day.",
};
const char* const VOICES[] = {"rms", "slt"};

// Lower-cases and splits at whatever isn't a letter or digit, so case and punctuation don't count
// as errors: "Vanu, open" gives "vanu" and "open". The space added to the text ends the last word,
// which would otherwise be lost.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::string word;
  for (char c : text + " ") {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (!word.empty()) {
      out.push_back(word);
      word.clear();
    }
  }
  return out;
}

// Word-level edit distance.
size_t errors(const std::vector<std::string>& reference, const std::vector<std::string>& heard) {
  // One row of the distance table is enough: after round i, row[j] is the cost of turning the
  // first i reference words into the first j heard words. With nothing heard, the result is the
  // number of reference words.
  std::vector<size_t> row(heard.size() + 1);
  for (size_t j = 0; j <= heard.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= reference.size(); ++i) {
    // Keeps the previous round's value from one column to the left, which the update overwrites.
    // For "open chart" heard as "chart", row goes from [0, 1] to [1, 1] to [2, 1]: one word
    // missed, distance 1.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= heard.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (reference[i - 1] == heard[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[heard.size()];
}

// Turns the callback interface into a blocking call. An error leaves the text empty, so the whole
// sentence then counts as missed words. The recogniser is obtained here, so that cost is part of
// the time measured by the caller.
std::string recognise(const std::string& path, const std::vector<std::string>& hints) {
  auto recognizer = platform::sphinx::recognizerFor("en-US");
  platform::RecognitionRequest request;
  request.path = path;
  request.contextualStrings = hints;
  std::binary_semaphore done{0};
  std::string text;
  auto task = recognizer->recognize(request, [&](std::optional<platform::RecognitionResult> result,
                                                  std::optional<platform::RecognitionError> error) {
    // Partial results are ignored; a final result or an error ends the wait.
    if (result && result->isFinal) text = result->formattedString;
    if ((result && result->isFinal) || error) done.release();
  });
  // The callback refers to `text` and `done` on this stack frame, so the function must not return
  // before it has reported the end.
  done.acquire();
  return text;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // An even count takes the upper middle value: for the 20 clips here, index 10 of the sorted
  // list.
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // The process id in the default name keeps simultaneous runs apart.
  const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / ("vanu-bench-" + std::to_string(getpid()));
  fs::create_directories(folder);
  struct Clip {
    std::string path, sentence;
    double seconds;
  };
  std::vector<Clip> clips;
  for (const char* voice : VOICES)
    for (size_t i = 0; i < std::size(SENTENCES); ++i) {
      // Voice and sentence index make the name unique, for example "rms-0.wav".
      const std::string path = (folder / (std::string(voice) + "-" + std::to_string(i) + ".wav")).string();
      const std::string command = std::string("flite -voice ") + voice + " -t \"" + SENTENCES[i] + "\" -o " + path;
      if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "flite failed: %s\n", command.c_str());
        return 1;
      }
      std::string error;
      // Decoded here just for the clip's length in seconds, samples divided by the sample rate,
      // outside the timed part.
      const auto samples = platform::sphinx::decodeAudio(path, error);
      clips.push_back({path, SENTENCES[i], samples ? samples->size() / double(platform::sphinx::SAMPLE_RATE) : 0});
    }

  std::printf("%zu clips (%zu sentences x %zu voices)\n", clips.size(), std::size(SENTENCES), std::size(VOICES));
  // Both passes use the same clips, so the two printed rows differ in the hints alone.
  for (const bool withHints : {false, true}) {
    std::vector<double> factors;
    size_t wrong = 0, total = 0, hintWordsHeard = 0, hintWordsSaid = 0, falseHints = 0;
    for (const Clip& clip : clips) {
      const auto start = std::chrono::steady_clock::now();
      const std::string heard =
          recognise(clip.path, withHints ? HINT_WORDS : std::vector<std::string>{});
      const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      // Below 1 is faster than the speech plays: 0.5 s spent on a 2 s clip gives 0.25.
      factors.push_back(elapsed / clip.seconds);
      const auto reference = words(clip.sentence), got = words(heard);
      // Errors and words are summed over the clips before dividing, so long sentences weigh more
      // than short ones. Extra heard words count too, so the rate can pass 100 %.
      wrong += errors(reference, got);
      total += reference.size();
      // Compared with the output of words(), so an entry here must be a single lower-case word:
      // "athenaOne" is looked up as "athenaone".
      for (const char* hint : {"vanu", "athenahealth", "athenaone", "mrn"}) {
        const auto said = std::count(reference.begin(), reference.end(), hint);
        const auto heardCount = std::count(got.begin(), got.end(), hint);
        hintWordsSaid += static_cast<size_t>(said);
        // Hits are capped at the times the word was said, and the surplus counts as false: said
        // once and heard twice gives one hit and one false. Said once and not heard gives neither,
        // as the negative difference is raised to 0.
        hintWordsHeard += static_cast<size_t>(std::min(said, heardCount));
        falseHints += static_cast<size_t>(std::max<long>(0, heardCount - said));
      }
      // A second argument, whatever its text, also prints what was heard for each clip.
      if (argc > 2) std::printf("  %-60s -> %s\n", clip.sentence.c_str(), heard.c_str());
    }
    std::printf("%-14s real-time factor median %.3f | word error rate %.1f %% (%zu/%zu) | hint words heard %zu/%zu, "
                "false %zu\n",
                withHints ? "with hints" : "without hints", median(factors), 100.0 * double(wrong) / double(total),
                wrong, total, hintWordsHeard, hintWordsSaid, falseHints);
  }
  fs::remove_all(folder);
  return 0;
}
