// The message channel's writer: one JSON object per line on standard output,
// written whole under `outLock` so that lines from different threads never
// interleave. Also the line decoding the request reader applies. `emit` may
// be called from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vanu {

using nlohmann::json;

// Requests nested deeper than this are not accepted: replies echo parts of a
// request, and encoding walks them recursively.
inline constexpr int MAX_JSON_DEPTH = 512;

class Channel {
 public:
  Channel(int outFd, int errFd) : out_(outFd), err_(errFd) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Writes `message` as one compact line. A message that cannot be encoded
  // (a number that is infinite or not a number, or nesting deeper than
  // MAX_JSON_DEPTH) is not written; a line naming its top-level keys goes to
  // standard error instead.
  void emit(const json& message);

  // Hands every later message to `sink` instead of writing it, on the
  // thread that emits it: for a face that speaks another protocol on
  // standard output and turns replies and events into its own messages.
  // Set before any other thread emits.
  void divert(std::function<void(const json&)> sink) { sink_ = std::move(sink); }

 private:
  std::function<void(const json&)> sink_;
  int out_;
  int err_;
  std::mutex outLock_;
};

// Writes all of `bytes` to `fd`, going on after interruptions; stops
// quietly when the reader has gone.
void writeAll(int fd, std::string_view bytes);

// Replaces every ill-formed UTF-8 sequence with U+FFFD.
std::string repairUtf8(std::string_view bytes);

// One line (without its line feed) as JSON: a trailing carriage return is
// dropped, bad UTF-8 repaired, and the text parsed with its nesting bounded
// by MAX_JSON_DEPTH. None when the line is empty or not JSON.
std::optional<json> parseLine(std::string_view line);

// Longer lines are dropped unread, like any line that is no request: no
// request comes near this size, and holding and parsing such a line would
// stall the requests behind it.
inline constexpr size_t MAX_REQUEST_BYTES = 16 << 20;

// Reads `fd` until its end or a read error and hands each line (without
// its line feed) to `onLine`; a last line without a line feed counts, a
// line longer than MAX_REQUEST_BYTES is dropped as it streams past.
void forEachLine(int fd, const std::function<void(std::string_view)>& onLine);

// One request line (without its line feed) as a request object: a trailing
// carriage return is dropped, bad UTF-8 repaired, and the text parsed. None
// when the line is not a JSON object.
std::optional<json> parseRequestLine(std::string_view line);

}  // namespace vanu
