#include "platform/sphinx/sphinx_speech.h"

#include <pocketsphinx.h>
#include <sphinxbase/ckd_alloc.h>
#include <sphinxbase/err.h>
#include <unicode/locid.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/sphinx/audio.h"
#include "platform/sphinx/pronounce.h"

namespace vanu::platform::sphinx {

namespace {

// Error codes of the recogniser's failures; 1110 is the one callers know:
// nobody spoke.
constexpr long NO_SPEECH = 1110;
constexpr long UNREADABLE_AUDIO = 1101;
constexpr long MODEL_FAILED = 1102;

// How much likelier than a word of the uniform distribution a hint word
// is. High enough that the hints are heard, low enough that they do not
// replace ordinary words: bench/transcribe_bench measures both (at 30000 a
// hint word began to replace what was said; at 300 few were heard).
constexpr float HINT_WEIGHT = 10000.0F;

// Samples fed to the decoder at a time; cancellation is seen between them.
constexpr size_t CHUNK = 4096;

std::string join(const std::filesystem::path& a, const char* b) { return (a / b).string(); }

// The decoder with its configuration, freed together.
class Decoder {
 public:
  explicit Decoder(const std::string& model) {
    // pocketsphinx logs to standard error, which is the helper's own.
    static std::once_flag quiet;
    std::call_once(quiet, [] { err_set_logfp(nullptr); });
    const std::string hmm = join(model, "en-us"), lm = join(model, "en-us.lm.bin"),
                      dict = join(model, "cmudict-en-us.dict");
    config_ = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict", dict.c_str(),
                          nullptr);
    if (config_) ps_ = ps_init(config_);
  }
  ~Decoder() {
    if (ps_) ps_free(ps_);
    if (config_) cmd_ln_free_r(config_);
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  ps_decoder_t* get() const { return ps_; }

 private:
  cmd_ln_t* config_ = nullptr;
  ps_decoder_t* ps_ = nullptr;
};

std::optional<std::string> lookupWord(ps_decoder_t* ps, const std::string& word) {
  char* phones = ps_lookup_word(ps, word.c_str());
  if (!phones) return std::nullopt;
  std::string out = phones;
  ckd_free(phones);
  return out;
}

// Every word of the hints that the model does not know yet joins the
// language model and the dictionary, spelt as the hint spells it.
void addHints(ps_decoder_t* ps, const std::vector<std::string>& hints) {
  ngram_model_t* lm = ps_get_lm(ps, "_default");
  std::vector<std::pair<std::string, std::string>> words;
  for (const std::string& hint : hints) {
    std::istringstream parts(hint);
    for (std::string word; parts >> word;) {
      const bool inModel = !lm || ngram_wid(lm, word.c_str()) != ngram_unknown_wid(lm);
      if (inModel && lookupWord(ps, word)) continue;
      const auto phones = pronounce(word, [ps](const std::string& w) { return lookupWord(ps, w); });
      if (!phones) continue;
      if (lm) ngram_model_add_word(lm, word.c_str(), HINT_WEIGHT);
      words.emplace_back(word, *phones);
    }
  }
  // Rebuilding the search once, with the last word, is enough.
  for (size_t i = 0; i < words.size(); ++i)
    ps_add_word(ps, words[i].first.c_str(), words[i].second.c_str(), i + 1 == words.size());
}

// Sentence form: a capital first letter and a full stop.
std::string punctuate(std::string text) {
  if (text.empty()) return text;
  if (text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text + ".";
}

class SphinxTask final : public RecognitionTask {
 public:
  SphinxTask(std::string model, RecognitionRequest request, Recognizer::ResultHandler handler)
      : model_(std::move(model)), request_(std::move(request)), handler_(std::move(handler)), thread_([this] { run(); }) {}
  ~SphinxTask() override {
    cancelled_ = true;
    thread_.join();
  }
  void cancel() override { cancelled_ = true; }

 private:
  void fail(long code, std::string description) {
    if (!cancelled_) handler_(std::nullopt, RecognitionError{code, std::move(description)});
  }

  void run() {
    std::string error;
    const auto samples = decodeAudio(request_.path, error);
    if (!samples) return fail(UNREADABLE_AUDIO, error);
    if (cancelled_) return;
    Decoder decoder(model_);
    ps_decoder_t* ps = decoder.get();
    if (!ps) return fail(MODEL_FAILED, "The speech model could not be loaded.");
    addHints(ps, request_.contextualStrings);
    if (ps_start_utt(ps) < 0) return fail(MODEL_FAILED, "The recogniser could not start.");
    for (size_t at = 0; at < samples->size(); at += CHUNK) {
      if (cancelled_) return;
      ps_process_raw(ps, samples->data() + at, std::min(CHUNK, samples->size() - at), FALSE, FALSE);
    }
    ps_end_utt(ps);
    std::int32_t score = 0;
    const char* hypothesis = ps_get_hyp(ps, &score);
    const std::string words = hypothesis ? hypothesis : "";
    if (words.find_first_not_of(' ') == std::string::npos) return fail(NO_SPEECH, "No speech detected");
    if (cancelled_) return;
    handler_(RecognitionResult{true, request_.addsPunctuation ? punctuate(words) : words}, std::nullopt);
  }

  const std::string model_;
  const RecognitionRequest request_;
  const Recognizer::ResultHandler handler_;
  std::atomic<bool> cancelled_{false};
  std::thread thread_;  // last: starts once everything it uses is built
};

class SphinxRecognizer final : public Recognizer {
 public:
  explicit SphinxRecognizer(std::string model) : model_(std::move(model)) {}

  bool isAvailable() override {
    std::error_code ec;
    for (const char* part : {"en-us", "en-us.lm.bin", "cmudict-en-us.dict"})
      if (!std::filesystem::exists(std::filesystem::path(model_) / part, ec)) return false;
    return true;
  }
  bool supportsOnDeviceRecognition() override { return true; }
  std::unique_ptr<RecognitionTask> recognize(const RecognitionRequest& request, ResultHandler handler) override {
    return std::make_unique<SphinxTask>(model_, request, std::move(handler));
  }

 private:
  const std::string model_;
};

class DeviceSpeech final : public Speech {
 public:
  int authorizationStatus() override { return SpeechAuthorization::authorized; }
  void requestAuthorization(std::function<void(int)> done) override { done(SpeechAuthorization::authorized); }
  std::unique_ptr<Recognizer> recognizer(const std::string& locale) override { return recognizerFor(locale); }
};

}  // namespace

std::string modelDirectory() {
  const char* configured = std::getenv("VANU_SPEECH_MODEL");
  return configured && *configured ? configured : "/usr/share/pocketsphinx/model/en-us";
}

std::unique_ptr<Recognizer> recognizerFor(const std::string& locale) {
  std::string tag = locale;
  std::replace(tag.begin(), tag.end(), '_', '-');
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale parsed = icu::Locale::forLanguageTag(tag, status);
  if (U_FAILURE(status) || std::string(parsed.getLanguage()) != "en") return nullptr;
  const std::string region = parsed.getCountry();
  if (!region.empty() && region != "US") return nullptr;
  return std::make_unique<SphinxRecognizer>(modelDirectory());
}

Speech& deviceSpeech() {
  static DeviceSpeech speech;
  return speech;
}

}  // namespace vanu::platform::sphinx
