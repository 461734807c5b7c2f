#include "core/channel.h"

#include <unistd.h>
#include <unicode/utf8.h>

#include <cerrno>
#include <cmath>
#include <vector>

namespace vanu {

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the reader has gone; nothing more can be said
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

namespace {

// Walks the message without recursion: every number must be finite and the
// nesting must stay within MAX_JSON_DEPTH.
bool encodable(const json& message) {
  std::vector<std::pair<const json*, int>> stack{{&message, 0}};
  while (!stack.empty()) {
    auto [value, depth] = stack.back();
    stack.pop_back();
    if (value->is_number_float() && !std::isfinite(value->get<double>())) return false;
    if (value->is_discarded() || value->is_binary()) return false;
    if (value->is_structured()) {
      if (depth >= MAX_JSON_DEPTH) return false;
      for (const json& item : *value) stack.emplace_back(&item, depth + 1);
    }
  }
  return true;
}

}  // namespace

void Channel::emit(const json& message) {
  if (sink_) {
    sink_(message);
    return;
  }
  std::string line;
  bool ok = encodable(message);
  if (ok) {
    try {
      // Text that is not UTF-8 is mended rather than losing the whole reply.
      line = message.dump(-1, ' ', false, json::error_handler_t::replace);
    } catch (const json::exception&) {
      ok = false;
    }
  }
  if (!ok) {
    std::string keys = "vanu-helper: could not encode [";
    if (message.is_object()) {
      bool first = true;
      for (const auto& [key, value] : message.items()) {
        if (!first) keys += ", ";
        first = false;
        keys += json(key).dump(-1, ' ', false, json::error_handler_t::replace);
      }
    }
    keys += "]\n";
    writeAll(err_, keys);
    return;
  }
  line.push_back('\n');
  std::lock_guard lock(outLock_);
  writeAll(out_, line);
}

namespace {

bool validUtf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const int32_t length = static_cast<int32_t>(bytes.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

}  // namespace

std::string repairUtf8(std::string_view bytes) {
  if (validUtf8(bytes)) return std::string(bytes);
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const int32_t length = static_cast<int32_t>(bytes.size());
  int32_t i = 0;
  std::string out;
  out.reserve(bytes.size() + 16);
  i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(bytes.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
  }
  return out;
}

std::optional<json> parseLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return std::nullopt;
  // Most lines are valid UTF-8 and are parsed where they stand.
  std::string repaired;
  if (!validUtf8(line)) {
    repaired = repairUtf8(line);
    line = repaired;
  }
  bool tooDeep = false;
  json::parser_callback_t guard = [&tooDeep](int depth, json::parse_event_t event, json&) {
    if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
        depth >= MAX_JSON_DEPTH) {
      tooDeep = true;
      return false;
    }
    return true;
  };
  json parsed = json::parse(line.begin(), line.end(), guard, false);
  if (tooDeep || parsed.is_discarded()) return std::nullopt;
  return parsed;
}

std::optional<json> parseRequestLine(std::string_view line) {
  auto request = parseLine(line);
  if (!request || !request->is_object()) return std::nullopt;
  return request;
}

void forEachLine(int fd, const std::function<void(std::string_view)>& onLine) {
  std::string pending;
  size_t scanned = 0;     // bytes of `pending` known to hold no line feed
  bool skipping = false;  // inside a line too long to be a request
  char buffer[1 << 16];
  for (;;) {
    size_t start = 0;
    for (;;) {
      const size_t end = pending.find('\n', scanned);
      if (end == std::string::npos) break;
      if (!skipping) onLine(std::string_view(pending).substr(start, end - start));
      skipping = false;
      start = end + 1;
      scanned = start;
    }
    pending.erase(0, start);
    if (pending.size() > MAX_REQUEST_BYTES) {
      // Nothing this long is a request; drop it as it streams past rather
      // than holding and parsing it.
      skipping = true;
      pending.clear();
    }
    scanned = pending.size();
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<size_t>(n));
  }
  // A last line without a line feed still counts.
  if (!skipping && !pending.empty()) onLine(pending);
}

}  // namespace vanu
