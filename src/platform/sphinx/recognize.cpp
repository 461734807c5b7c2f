#include "platform/sphinx/recognize.h"

#include <pocketsphinx.h>
#include <sphinxbase/ckd_alloc.h>
#include <sphinxbase/err.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/sphinx/audio.h"
#include "platform/sphinx/pronounce.h"

namespace vanu::platform::sphinx {

namespace {

// How much likelier than a word of the uniform distribution a hint word
// is. High enough that the hints are heard, low enough that they do not
// replace ordinary words: bench/transcribe_bench measures both (at 30000 a
// hint word began to replace what was said; at 300 few were heard).
constexpr float HINT_WEIGHT = 10000.0F;

// Samples fed to the decoder at a time; cancellation is seen between them.
constexpr size_t CHUNK = 4096;

std::string join(const std::filesystem::path& a, const char* b) { return (a / b).string(); }

// The decoder with its configuration and its language model, freed
// together. The decoder starts without a search: the search over the
// language model is built once, after the hint words joined the model
// (building it costs about as much as decoding a second of speech).
class Decoder {
 public:
  explicit Decoder(const std::string& model) {
    // pocketsphinx logs to standard error, which is the helper's own.
    static std::once_flag quiet;
    std::call_once(quiet, [] { err_set_logfp(nullptr); });
    const std::string hmm = join(model, "en-us"), dict = join(model, "cmudict-en-us.dict");
    config_ = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-dict", dict.c_str(), nullptr);
    if (config_) ps_ = ps_init(config_);
    if (ps_) lm_ = ngram_model_read(config_, join(model, "en-us.lm.bin").c_str(), NGRAM_AUTO, ps_get_logmath(ps_));
  }
  ~Decoder() {
    if (lm_) ngram_model_free(lm_);
    if (ps_) ps_free(ps_);
    if (config_) cmd_ln_free_r(config_);
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  ps_decoder_t* get() const { return lm_ ? ps_ : nullptr; }
  ngram_model_t* lm() const { return lm_; }
  // Builds the search over the language model as it now stands.
  bool search() { return ps_set_lm(ps_, "_default", lm_) == 0 && ps_set_search(ps_, "_default") == 0; }

 private:
  cmd_ln_t* config_ = nullptr;
  ps_decoder_t* ps_ = nullptr;
  ngram_model_t* lm_ = nullptr;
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
void addHints(ps_decoder_t* ps, ngram_model_t* lm, const std::vector<std::string>& hints) {
  std::vector<std::pair<std::string, std::string>> words;
  for (const std::string& hint : hints) {
    std::istringstream parts(hint);
    for (std::string word; parts >> word;) {
      const bool inModel = ngram_wid(lm, word.c_str()) != ngram_unknown_wid(lm);
      if (inModel && lookupWord(ps, word)) continue;
      const auto phones = pronounce(word, [ps](const std::string& w) { return lookupWord(ps, w); });
      if (!phones) continue;
      ngram_model_add_word(lm, word.c_str(), HINT_WEIGHT);
      words.emplace_back(word, *phones);
    }
  }
  // Into the dictionary only: the search is built after.
  for (const auto& [word, phones] : words) ps_add_word(ps, word.c_str(), phones.c_str(), FALSE);
}

// Sentence form: a capital first letter and a full stop.
std::string punctuate(std::string text) {
  if (text.empty()) return text;
  if (text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text + ".";
}

}  // namespace

}  // namespace vanu::platform::sphinx

using namespace vanu::platform;
using namespace vanu::platform::sphinx;

extern "C" Outcome vanuRecognizeFile(const std::string& model, const RecognitionRequest& request,
                                     const std::atomic<bool>& cancelled) {
  auto fail = [](long code, std::string description) {
    return Outcome{std::nullopt, RecognitionError{code, std::move(description)}};
  };
  std::string error;
  const auto samples = decodeAudio(request.path, error);
  if (!samples) return fail(UNREADABLE_AUDIO, error);
  if (cancelled) return {};
  Decoder decoder(model);
  ps_decoder_t* ps = decoder.get();
  if (!ps) return fail(MODEL_FAILED, "The speech model could not be loaded.");
  addHints(ps, decoder.lm(), request.contextualStrings);
  if (!decoder.search() || ps_start_utt(ps) < 0) return fail(MODEL_FAILED, "The recogniser could not start.");
  for (size_t at = 0; at < samples->size(); at += CHUNK) {
    if (cancelled) return {};
    ps_process_raw(ps, samples->data() + at, std::min(CHUNK, samples->size() - at), FALSE, FALSE);
  }
  ps_end_utt(ps);
  std::int32_t score = 0;
  const char* hypothesis = ps_get_hyp(ps, &score);
  const std::string words = hypothesis ? hypothesis : "";
  if (words.find_first_not_of(' ') == std::string::npos) return fail(NO_SPEECH, "No speech detected");
  if (cancelled) return {};
  return Outcome{RecognitionResult{true, request.addsPunctuation ? punctuate(words) : words}, std::nullopt};
}
