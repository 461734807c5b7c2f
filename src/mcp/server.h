// The Model Context Protocol face: JSON-RPC 2.0 over standard input and
// output, one message a line, serving the helper's commands as tools. It is
// a second face over the same commands: every tool call becomes a
// line-protocol request routed to the same queues, and the reply comes back
// through the context's channel, which is diverted to this server, so
// nothing but protocol messages reaches standard output.
//
// Threads: `readMessages` runs on the reader thread and answers the
// lifecycle at once; tool results are written on whichever thread answers
// the command (work queue, main run loop, transcription pool). The pending
// calls, the recording and the watch state are guarded by one mutex.
//
// No message, however malformed, ends the server: what is not a request
// gets a JSON-RPC error (or nothing, for a response or a notification),
// and tool arguments are checked against the tool's schema before any
// command runs.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/channel.h"
#include "core/fwd.h"
#include "core/router.h"

namespace vanu::mcp {

// The revisions this server speaks, oldest first; the newest is offered to a
// client that asks for another.
inline const std::vector<std::string> PROTOCOL_VERSIONS = {"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25"};

class Server {
 public:
  // Diverts `ctx.channel` to this server; protocol messages go to `out`.
  Server(Context& ctx, Router& router, Channel& out);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Reads messages from `fd` until its end, answering each.
  void readMessages(int fd);
  // Answers one line of input (without its line feed).
  void handleLine(std::string_view line);

 private:
  struct Batch;
  struct Pending {
    nlohmann::json rpcId;
    std::string tool;
    // Raised by notifications/cancelled: the command then never starts,
    // or stops at its next safe step, and its reply is dropped.
    platform::CancelFlag cancelled;
    std::shared_ptr<Batch> batch;
    size_t slot = 0;  // its place in the batch
  };

  // The answer to one message; none for a notification or a tool call,
  // whose result is sent when its command answers.
  // `slot` is the message's place in `batch`, when it came in one.
  std::optional<nlohmann::json> answer(const nlohmann::json& message, const std::shared_ptr<Batch>& batch,
                                       size_t slot);
  // `answer`, with any JSON type fault it did not foresee answered as an
  // invalid request.
  std::optional<nlohmann::json> answerSafely(const nlohmann::json& message, const std::shared_ptr<Batch>& batch,
                                             size_t slot);
  std::optional<nlohmann::json> callTool(const nlohmann::json& id, const nlohmann::json& params,
                                         const std::shared_ptr<Batch>& batch, size_t slot);
  nlohmann::json personStatus();
  // A reply or event of the line protocol, emitted by the commands.
  void onHelperMessage(const nlohmann::json& message);
  void deliver(const nlohmann::json& response, const std::shared_ptr<Batch>& batch, size_t slot);

  Context& ctx_;
  Router& router_;
  Channel& out_;

  std::mutex mutex_;
  bool initialized_ = false;
  std::string version_;
  std::int64_t nextId_ = 0;
  std::map<std::int64_t, Pending> pending_;
  bool watching_ = false;
  bool recording_ = false;
  nlohmann::json steps_ = nlohmann::json::array();
};

}  // namespace vanu::mcp
