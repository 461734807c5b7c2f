#include "speech/transcribe.h"
#include "core/reply.h"
#include "core/context.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>

extern char** environ;

namespace vanu {

using nlohmann::json;
using namespace platform;

namespace {

// A recognition error that only says nobody spoke.
constexpr long NO_SPEECH_DETECTED = 1110;

}  // namespace

json transcribeInOwnProcess(const Context& ctx, const std::string& path, const std::string& locale) {
  // Private copies of every argument, alive until the spawn has read them.
  std::vector<std::string> args = {ctx.executable, "--speech", path, locale};
  args.insert(args.end(), ctx.childArguments.begin(), ctx.childArguments.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Both ends close on exec, so a child started by a concurrent
  // transcription never holds this pipe open; dup2 clears the flag on the
  // child's standard output only.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return failure("speech-unavailable");

  // There is no call on this system to make the child responsible for its
  // own privacy consents; it is spawned plainly.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);

  pid_t child = 0;
  const int rc = posix_spawn(&child, ctx.executable.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return failure("speech-unavailable");
  }

  std::string output;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }

  json reply = json::parse(output, nullptr, false);
  if (reply.is_discarded() || !reply.is_object()) return failure("speech-denied");
  return reply;
}

json transcribe(Desktop& desktop, Clock& clock, const std::string& path, const std::string& locale) {
  Speech& speech = desktop.speech();
  // Shared with the platform's callbacks, which may still arrive after a
  // time-out has ended the wait.
  struct Cells {
    std::mutex lock;
    int state = SpeechAuthorization::notDetermined;
    std::string text;
    std::optional<std::string> error;
    Semaphore authorized{0};
    Semaphore finished{0};
  };
  auto cells = std::make_shared<Cells>();
  cells->state = speech.authorizationStatus();
  if (cells->state == SpeechAuthorization::notDetermined) {
    speech.requestAuthorization([cells](int state) {
      {
        std::lock_guard guard(cells->lock);
        cells->state = state;
      }
      cells->authorized.release();
    });
    cells->authorized.acquire();
  }
  int state;
  {
    std::lock_guard guard(cells->lock);
    state = cells->state;
  }
  if (state == SpeechAuthorization::denied || state == SpeechAuthorization::restricted)
    return failure("speech-denied");
  if (state != SpeechAuthorization::authorized) return failure("speech-unavailable");

  std::unique_ptr<Recognizer> recognizer = speech.recognizer(locale);
  if (!recognizer || !recognizer->isAvailable()) return failure("speech-unavailable");

  RecognitionRequest request;
  request.path = path;
  request.shouldReportPartialResults = false;
  request.addsPunctuation = true;
  const bool onDevice = recognizer->supportsOnDeviceRecognition();
  request.requiresOnDeviceRecognition = onDevice;
  request.contextualStrings = HINT_WORDS;

  auto task = recognizer->recognize(
      request, [cells](std::optional<RecognitionResult> result, std::optional<RecognitionError> error) {
        if (result && result->isFinal) {
          {
            std::lock_guard guard(cells->lock);
            cells->text = result->formattedString;
          }
          cells->finished.release();
          return;
        }
        if (!error) return;
        if (error->code != NO_SPEECH_DETECTED) {
          std::lock_guard guard(cells->lock);
          cells->error = error->localizedDescription;
        }
        cells->finished.release();
      });
  if (!clock.wait(cells->finished, std::chrono::seconds(60))) {
    if (task) task->cancel();
    return failure("timeout");
  }
  std::lock_guard guard(cells->lock);
  if (cells->error) return failure(*cells->error);
  return json{{"ok", true}, {"text", cells->text}, {"onDevice", onDevice}};
}

}  // namespace vanu
