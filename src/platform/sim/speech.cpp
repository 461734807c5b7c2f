// Speech on the simulated desktop: the scenario's consents, and a
// recogniser that is the device's own unless the scenario describes one.
#include <algorithm>

#include "platform/sim/services.h"
#include "platform/sphinx/sphinx_speech.h"

namespace vanu::platform::sim {

namespace {

// A recogniser as the scenario describes it: the device's, with its
// availability and on-device support overridden, or a canned outcome
// delivered on the platform queue.
class SimRecognizer final : public Recognizer {
 public:
  // The device may be null: SimSpeech::recognizer passes none when the scenario lists a locale the
  // device lacks. The queue is held by reference and must outlive this object.
  SimRecognizer(SpeechRecognizer scenario, std::unique_ptr<Recognizer> device, SerialQueue& queue)
      : scenario_(std::move(scenario)), device_(std::move(device)), queue_(queue) {}

  // With a device, both it and the scenario must say yes; without one, the scenario decides alone.
  bool isAvailable() override { return scenario_.available && (!device_ || device_->isAvailable()); }
  bool supportsOnDeviceRecognition() override { return scenario_.onDevice; }
  std::unique_ptr<RecognitionTask> recognize(const RecognitionRequest& request, ResultHandler handler) override {
    // A null result hands the request to the device, if there is one. An object with "text" is a
    // success, and an object without it must hold a numeric "error", because at() throws in the
    // caller when the key is missing. The other cases, a null result without a device included,
    // queue nothing.
    const nlohmann::json& result = scenario_.result;
    if (result.is_null() && device_) return device_->recognize(request, std::move(handler));
    if (result.is_object() && result.contains("text")) {
      queue_.async([handler, text = result.at("text").get<std::string>()] {
        handler(RecognitionResult{true, text}, std::nullopt);
      });
    } else if (result.is_object()) {
      queue_.async([handler, code = result.at("error").get<long>(), text = result.value("description", "")] {
        handler(std::nullopt, RecognitionError{code, text});
      });
    }
    return std::make_unique<NoTask>();  // "never": nothing ever arrives
  }

 private:
  // Cancelling does nothing, so a canned outcome already queued still reaches the handler.
  struct NoTask final : RecognitionTask {
    void cancel() override {}
  };
  const SpeechRecognizer scenario_;
  const std::unique_ptr<Recognizer> device_;
  SerialQueue& queue_;
};

class SimSpeech final : public Speech {
 public:
  explicit SimSpeech(World& world) : world_(world) {}

  int authorizationStatus() override {
    std::lock_guard lock(world_.mutex);
    return world_.model.consents.speech;
  }
  // Only an undetermined consent takes the prompt's answer; an earlier decision is reported
  // unchanged. The state is copied out under the lock and done runs later on the platform queue,
  // so it may call back into the desktop.
  void requestAuthorization(std::function<void(int)> done) override {
    int state;
    {
      std::lock_guard lock(world_.mutex);
      world_.log([&] { return std::string("requestAuthorization"); });
      Consents& consents = world_.model.consents;
      if (consents.speech == SpeechAuthorization::notDetermined) consents.speech = consents.speechOnPrompt;
      state = consents.speech;
    }
    world_.platformQueue.async([done, state] { done(state); });
  }
  std::unique_ptr<Recognizer> recognizer(const std::string& locale) override {
    SpeechRecognizer scenario;
    {
      std::lock_guard lock(world_.mutex);
      world_.log([&] { return "recognizer " + locale; });
      scenario = world_.model.recognizer;
    }
    // The scenario was copied above, so the device recogniser is built without holding the
    // desktop's lock.
    std::unique_ptr<Recognizer> device = sphinx::recognizerFor(locale);
    if (!scenario.present) return device;
    // A locale list overrides the device both ways. With a list of only "en-US", "fr-FR" gives
    // null even if the device knows it, and "en-US" gives a recogniser even if the device has
    // none. Without a list, the device's own support decides.
    if (scenario.locales) {
      if (std::find(scenario.locales->begin(), scenario.locales->end(), locale) == scenario.locales->end())
        return nullptr;
    } else if (!device) {
      return nullptr;
    }
    return std::make_unique<SimRecognizer>(std::move(scenario), std::move(device), world_.platformQueue);
  }

 private:
  World& world_;
};

}  // namespace

std::unique_ptr<Speech> newSpeech(World& world) { return std::make_unique<SimSpeech>(world); }

}  // namespace vanu::platform::sim
