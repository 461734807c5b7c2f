#include "platform/sphinx/sphinx_speech.h"

#include <dlfcn.h>
#include <unicode/locid.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/sphinx/recognize.h"

namespace vanu::platform::sphinx {

namespace {

// The recognition module, loaded on the first recognition: the one this
// program was linked with (the tests and benchmarks), else the one beside
// the running executable's real path (a build folder), else the one
// installed with it, in its private library folder under the same prefix.
// Never a path from the build, and never the working directory: whoever can
// write there would choose the code the helper runs. Null when it cannot be
// loaded.
RecognizeFile recognizeFile() {
  static const RecognizeFile loaded = []() -> RecognizeFile {
    if (void* linked = dlsym(RTLD_DEFAULT, RECOGNIZE_FILE_SYMBOL)) return reinterpret_cast<RecognizeFile>(linked);
    std::error_code ec;
    const auto self = std::filesystem::canonical("/proc/self/exe", ec);
    if (ec) return nullptr;
    const std::filesystem::path folder = self.parent_path();
    for (const auto& place : {folder / "libvanu-speech.so", (folder / VANU_SPEECH_MODULE_FROM_BIN).lexically_normal()}) {
      void* module = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!module) continue;
      // Kept loaded for the life of the process.
      if (void* entry = dlsym(module, RECOGNIZE_FILE_SYMBOL)) return reinterpret_cast<RecognizeFile>(entry);
      dlclose(module);
    }
    return nullptr;
  }();
  return loaded;
}

// One recognition on a thread of its own, reporting once unless cancelled.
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
  void run() {
    const RecognizeFile recognize = recognizeFile();
    Outcome outcome;
    if (recognize)
      outcome = recognize(model_, request_, cancelled_);
    else
      outcome.error = RecognitionError{MODEL_FAILED, "The speech module could not be loaded."};
    if (cancelled_ || (!outcome.result && !outcome.error)) return;
    handler_(std::move(outcome.result), std::move(outcome.error));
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
