// The command table: every command the helper answers, the lane it runs on,
// and its handler. A handler reads its request once, into a typed struct of
// its own, checks its arguments there and returns the reply without `id`;
// the service adds the id and sends it.
#pragma once

#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/fwd.h"

namespace vanu {

// Where a command runs: the serial work queue (one request at a time, in
// order), the main run loop (the watch and record switches, beside the
// event tap) or the concurrent pool (transcriptions and waits, which take seconds).
enum class Lane { work, main, pool };

struct Command {
  std::string_view name;
  Lane lane;
  std::function<nlohmann::json(Context&, const nlohmann::json& request)> run;
};

// The command named so; null for an unknown name.
const Command* findCommand(std::string_view name);

// Runs `request` on the calling thread: the reply without `id`, and a
// refusal for an unknown command.
nlohmann::json handle(Context& ctx, const nlohmann::json& request);

}  // namespace vanu
