// The speech recogniser: consent, a recogniser per locale and file
// recognition. Callbacks run on queues of the backend's, never on the thread
// that started the request.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vanu::platform {

enum SpeechAuthorization : int { notDetermined = 0, denied = 1, restricted = 2, authorized = 3 };

struct RecognitionRequest {
  std::string path;
  bool shouldReportPartialResults = false;
  bool addsPunctuation = true;
  bool requiresOnDeviceRecognition = false;
  std::vector<std::string> contextualStrings;
};

struct RecognitionResult {
  bool isFinal = false;
  std::string formattedString;  // of the best transcription
};

struct RecognitionError {
  long code = 0;
  std::string localizedDescription;
};

class RecognitionTask {
 public:
  RecognitionTask() = default;
  RecognitionTask(const RecognitionTask&) = delete;
  RecognitionTask& operator=(const RecognitionTask&) = delete;
  virtual ~RecognitionTask() = default;
  virtual void cancel() = 0;
};

class Recognizer {
 public:
  using ResultHandler = std::function<void(std::optional<RecognitionResult>, std::optional<RecognitionError>)>;

  Recognizer() = default;
  Recognizer(const Recognizer&) = delete;
  Recognizer& operator=(const Recognizer&) = delete;
  virtual ~Recognizer() = default;

  virtual bool isAvailable() = 0;
  virtual bool supportsOnDeviceRecognition() = 0;
  virtual std::unique_ptr<RecognitionTask> recognize(const RecognitionRequest& request, ResultHandler handler) = 0;
};

class Speech {
 public:
  Speech() = default;
  Speech(const Speech&) = delete;
  Speech& operator=(const Speech&) = delete;
  virtual ~Speech() = default;

  virtual int authorizationStatus() = 0;
  // Asks the person when the state is not determined; `done` gets the new
  // state.
  virtual void requestAuthorization(std::function<void(int)> done) = 0;
  // None when there is no recogniser for the locale identifier.
  virtual std::unique_ptr<Recognizer> recognizer(const std::string& locale) = 0;
};

}  // namespace vanu::platform
