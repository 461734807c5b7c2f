#include "app/dispatcher.h"

#include "app/fields.h"

namespace vanu {

namespace {

json failure(const std::string& message) { return json{{"ok", false}, {"error", message}}; }

json permissions(Context& ctx) {
  return json{{"ok", true},
              {"accessibility", ctx.ax().isProcessTrusted()},
              {"screenRecording", ctx.windowServer().preflightScreenCaptureAccess()},
              {"inputMonitoring", ctx.windowServer().preflightListenEventAccess()}};
}

// Asks only for what `kind` names (both when it is absent); the other
// permission is merely checked. Input Monitoring cannot be asked for here.
json requestPermissions(Context& ctx, const json& request) {
  const auto kind = stringField(request, "kind");
  const bool accessibility = (!kind || *kind == "accessibility") ? ctx.ax().isProcessTrustedWithPrompt()
                                                                 : ctx.ax().isProcessTrusted();
  bool screenRecording = ctx.windowServer().preflightScreenCaptureAccess();
  if (!screenRecording && (!kind || *kind == "screenRecording"))
    screenRecording = ctx.windowServer().requestScreenCaptureAccess();
  return json{{"ok", true}, {"accessibility", accessibility}, {"screenRecording", screenRecording}};
}

}  // namespace

json handle(Context& ctx, const json& request) {
  const std::string cmd = stringField(request, "cmd").value_or("");
  if (cmd == "ping") return json{{"ok", true}, {"pid", ctx.myPid}};
  if (cmd == "permissions") return permissions(ctx);
  if (cmd == "requestPermissions") return requestPermissions(ctx, request);
  return failure("unknown command " + cmd);
}

}  // namespace vanu
