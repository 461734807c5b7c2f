// Screen capture on the simulated desktop: the shareable windows, and a
// window's picture drawn from its elements (render.cpp) on the platform
// queue, as a real capture completes.
#include <algorithm>

#include "platform/sim/render.h"
#include "platform/sim/services.h"

namespace vanu::platform::sim {

namespace {

class SimScreenCapture final : public ScreenCapture {
 public:
  explicit SimScreenCapture(World& world) : world_(world) {}

  void getShareableContent(bool, bool, ContentCompletion completion) override {
    std::vector<ShareableWindow> windows;
    Completion how;
    {
      std::lock_guard lock(world_.mutex);
      world_.log([&] { return std::string("getShareableContent"); });
      how = world_.model.shareableContent;
      for (const Window& w : world_.model.windows)
        if (w.shareable && !w.closed)
          windows.push_back(
              ShareableWindow{w.number, Rect::make(w.x, w.y, w.width, w.height), static_cast<float>(w.scale)});
    }
    complete(how, std::move(completion), std::move(windows),
             "The simulated capture service could not list the windows.");
  }
  void captureImage(const ShareableWindow& window, int width, int height, bool, ImageCompletion completion) override {
    DrawnWindow drawing;
    Completion how = Completion::fails;
    {
      std::lock_guard lock(world_.mutex);
      world_.log([&] {
        return "captureImage " + std::to_string(window.windowID) + " " + std::to_string(width) + "x" +
               std::to_string(height);
      });
      for (const Window& w : world_.model.windows)
        if (w.number == window.windowID && !w.closed) {
          how = w.capture;
          drawing = drawingOf(w);
        }
    }
    if (how != Completion::normal)
      return complete<Image>(how, std::move(completion), {}, "The simulated capture service could not capture the window.");
    // Drawing takes a while for a large picture; it runs on the service's
    // queue like a real capture, outside the desktop's lock.
    world_.platformQueue.async([completion = std::move(completion), drawing = std::move(drawing), width, height] {
      completion(renderWindow(drawing, width, height), std::nullopt);
    });
  }

 private:
  // Completes a capture request as the scenario says.
  template <typename Result, typename Done>
  void complete(Completion how, Done completion, Result result, const char* failure) {
    SerialQueue& queue = world_.platformQueue;
    switch (how) {
      case Completion::normal:
        queue.async([completion, result] { completion(result, std::nullopt); });
        break;
      case Completion::fails:
        queue.async([completion, failure] { completion(std::nullopt, CaptureError{failure}); });
        break;
      case Completion::empty:
        queue.async([completion] { completion(std::nullopt, std::nullopt); });
        break;
      case Completion::never:
        break;
    }
  }

  // What a capture of the window shows: its visible elements with their
  // frames and texts, parents before children. Lock held.
  DrawnWindow drawingOf(const Window& w) const {
    const Model& model = world_.model;
    DrawnWindow drawing;
    drawing.bounds = Rect::make(w.x, w.y, w.width, w.height);
    drawing.title = w.name.value_or("");
    if (w.root < 0) return drawing;
    if (const Value* title = model.nodes[static_cast<size_t>(w.root)].values.find("AXTitle");
        drawing.title.empty() && title && title->text())
      drawing.title = *title->text();
    std::vector<int> pending = {w.root};
    while (!pending.empty()) {
      const Node& n = model.nodes[static_cast<size_t>(pending.back())];
      pending.pop_back();
      if (n.hidden) continue;
      const Value* role = n.values.find("AXRole");
      // A menu inside a control shows only while it is open; an open menu
      // is a window of its own.
      if (role && role->text() == "AXMenu" && n.parent != w.root) continue;
      for (auto it = n.children.rbegin(); it != n.children.rend(); ++it) pending.push_back(*it);
      if (n.index == w.root) continue;
      const Value* position = n.values.find("AXPosition");
      const Value* size = n.values.find("AXSize");
      if (!position || !size || !position->get<Point>() || !size->get<Size>()) continue;
      DrawnElement e;
      e.frame = Rect{*position->get<Point>(), *size->get<Size>()};
      if (role && role->text()) e.role = *role->text();
      e.hasChildren = std::any_of(n.children.begin(), n.children.end(), [&](int c) {
        const Value* childRole = model.nodes[static_cast<size_t>(c)].values.find("AXRole");
        return !(childRole && childRole->text() == "AXMenu");
      });
      if (const Value* subrole = n.values.find("AXSubrole"); subrole && subrole->text())
        e.secure = *subrole->text() == "AXSecureTextField";
      for (const char* name : {"AXValue", "AXTitle", "AXDescription", "AXPlaceholderValue"}) {
        const Value* v = n.values.find(name);
        if (v && v->text() && !v->text()->empty()) {
          e.text = *v->text();
          break;
        }
        // A number field shows its number; a check mark's number is its state.
        if (v && v->isNumber() && e.role != "AXCheckBox" && e.role != "AXRadioButton") {
          e.text = World::formatNumber(*v->number());
          break;
        }
      }
      drawing.elements.push_back(std::move(e));
    }
    return drawing;
  }

  World& world_;
};

}  // namespace

std::unique_ptr<ScreenCapture> newScreenCapture(World& world) { return std::make_unique<SimScreenCapture>(world); }

}  // namespace vanu::platform::sim
