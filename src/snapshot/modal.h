// Modal dialogs inside web pages: a page that opens one (aria-modal, a
// native <dialog> shown modally) leaves the rest of itself in the
// accessibility tree, though the person can reach nothing of it; the
// snapshot lists the dialog alone, and nothing behind it is acted on.
// Stateless; runs on the work queue.
#pragma once

#include <optional>
#include <vector>

#include "platform/accessibility.h"

namespace vanu {

struct ModalDialog {
  platform::Element dialog;
  std::vector<int> path;  // child positions from the window element
};

// The first modal dialog shown below `root` (whose path from the window is
// `rootPath`); none when no dialog is open there.
std::optional<ModalDialog> modalDialogIn(platform::Accessibility& ax, const platform::Element& root,
                                         const std::vector<int>& rootPath);

// The web area `e` lies in; none outside web pages.
std::optional<platform::Element> webAreaAbove(platform::Accessibility& ax, const platform::Element& e);

// Whether `e` is `ancestor` or lies below it.
bool isWithin(platform::Accessibility& ax, const platform::Element& e, const platform::Element& ancestor);

}  // namespace vanu
