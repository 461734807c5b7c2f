// The guard of every action: it lands only on the chart (the patient) the
// assistant read. Before anything is pressed, typed, chosen, stepped,
// scrolled or clicked in a window, what identified its chart when it was
// last read is read again, and the texts an action expects to see are
// looked for. Runs on `work`.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/fwd.h"
#include "platform/desktop.h"

namespace vanu {

inline constexpr const char* OTHER_CHART =
    "The EHR now shows a different chart or patient than Vanu read, so Vanu didn't act.";
inline constexpr const char* UNCONFIRMED_CHART = "Vanu couldn't tell which chart the EHR shows, so Vanu didn't act.";

// The refusal when the window no longer shows the chart of its last read,
// or does not show each text of `expect` right now (as text matching
// compares: case and runs of whitespace aside, whole words); none when the
// action may go ahead. A window never read, with nothing expected, is not
// checked.
std::optional<nlohmann::json> chartRefusal(Context& ctx, platform::Pid pid, platform::WindowNumber windowId,
                                           const std::vector<std::string>& expect);

}  // namespace vanu
