// What the tree reader holds between runs of an application that announces
// every change it makes (a browser's pages): the assistant reads the same
// window before every step, and most of it is as it was. The facts a run
// read are held, less positions; every announcement drops the facts of
// the object it names; a run's first read of the application first hears
// all it announced, by a call whose answer comes after them on the bus.
// So a held fact is one no announcement has contradicted since it was
// read. Same threading rule as atspi_tree.cpp.
#include "platform/atspi/atspi_tree.h"

#include <algorithm>
#include <array>

namespace vanu::platform::atspi {

namespace {

// Bounds of what is held: as many objects as a find reads, in a few
// browsers at once.
constexpr size_t MAX_HELD_PER_APPLICATION = 40000;
constexpr size_t MAX_HELD_APPLICATIONS = 4;

// Where bridges learn which events some client listens for.
const Ref LISTENERS{"org.a11y.atspi.Registry", "/org/a11y/atspi/registry"};

constexpr const char* OBJECT_EVENTS = "org.a11y.atspi.Event.Object";
constexpr const char* DOCUMENT_EVENTS = "org.a11y.atspi.Event.Document";

// Announcements that change nothing a read gives: where the caret or the
// selected text is, what is drawn where, which descendant is active (its
// states say so themselves), what was announced for a person to hear.
bool changesNothingRead(const std::string& member) {
  static constexpr std::array<std::string_view, 8> IDLE = {
      "BoundsChanged",       "TextCaretMoved", "TextSelectionChanged", "VisibleDataChanged",
      "ActiveDescendantChanged", "Announcement", "LinkSelected",         "TextBoundsChanged"};
  return std::find(IDLE.begin(), IDLE.end(), member) != IDLE.end();
}

// What bridges send only while some client listens for it.
const std::vector<std::string>& announcedEvents() {
  static const std::vector<std::string> EVENTS = {
      "object:children-changed", "object:property-change",  "object:state-changed",    "object:text-changed",
      "object:attributes-changed", "object:text-attributes-changed", "object:value-changed",
      "object:selection-changed", "object:model-changed",   "object:row-inserted",     "object:row-deleted",
      "object:row-reordered",    "object:column-inserted",  "object:column-deleted",   "object:column-reordered",
      "document:load-complete",  "document:reload",         "document:content-changed"};
  return EVENTS;
}

// Announcements kept for applications heard from in a run, at most.
constexpr size_t MAX_LATER = 200000;

}  // namespace

bool Tree::listenForChanges() {
  if (!connection_->listen("type='signal',interface='org.a11y.atspi.Event.Object'") ||
      !connection_->listen("type='signal',interface='org.a11y.atspi.Event.Document'"))
    return false;
  dbus::Batch batch(*connection_);
  std::vector<size_t> asked;
  for (const std::string& event : announcedEvents())
    asked.push_back(batch.add(std::move(Message::call(LISTENERS, "org.a11y.atspi.Registry", "RegisterEvent")
                                            .add(event)
                                            .add(std::vector<std::string>{})
                                            .add(""))));
  return std::all_of(asked.begin(), asked.end(), [&](size_t i) { return batch.reply(i).ok(); });
}

bool Tree::announces(const std::string& bus) {
  if (!listening_) return false;
  const auto it = toolkits_.find(bus);
  return it != toolkits_.end() && it->second->announcesChanges;
}

void Tree::hold(std::unique_ptr<Facts> facts) {
  // A scroll moves every object of a page without a word.
  facts->loaded &= ~EXTENTS;
  facts->extents.reset();
  facts->framePending = false;
  facts->showingUnsure = true;
  facts->revisit = true;
  facts->asked = 0;
  const std::string bus = facts->ref.bus;
  if (!held_.count(bus) && held_.size() >= MAX_HELD_APPLICATIONS) held_.erase(held_.begin());
  auto& held = held_[bus];
  if (held.size() >= MAX_HELD_PER_APPLICATION) return;
  const std::string key = facts->ref.key();
  held[key] = std::move(facts);
}

void Tree::hearFrom(const std::string& bus) {
  heard_.insert(bus);
  if (!listening_ || bus.empty() || !toolkitOf(bus).announcesChanges) return;
  // The answer comes by the bus after everything the application sent
  // there before it, its announcements among them.
  const Message pong =
      connection_->callByBus(Message::call(Ref{bus, ROOT_PATH}, "org.freedesktop.DBus.Peer", "Ping"));
  takeAnnouncements();
  const auto it = held_.find(bus);
  if (it == held_.end()) return;
  if (pong.ok())
    for (auto& [key, facts] : it->second) store_.try_emplace(key, std::move(facts));
  held_.erase(it);
}

void Tree::takeAnnouncements() {
  if (!listening_ || !connection_ || !connection_->open()) return;
  bool dropped = false;
  std::vector<dbus::Signal> signals = connection_->takeSignals(dropped);
  // Announcements lost leave nothing read trustworthy, held or in the run.
  if (dropped) distrust();
  apply(std::move(signals));
}

void Tree::distrust() {
  held_.clear();
  searches_.clear();
  later_.clear();
  distrusted_ = true;
}

std::optional<std::vector<Ref>> Tree::searchedBefore(const char* kind, const Ref& root) {
  if (!readingAhead()) return std::nullopt;
  if (!heard_.count(root.bus)) hearFrom(root.bus);
  if (!announces(root.bus)) return std::nullopt;
  const auto it = searches_.find(std::string(kind) + '\t' + root.key());
  if (it == searches_.end() || it->second.serial != announced_[root.bus]) return std::nullopt;
  return it->second.found;
}

void Tree::rememberSearch(const char* kind, const Ref& root, const std::vector<Ref>& found) {
  if (!readingAhead() || !announces(root.bus)) return;
  constexpr size_t MAX_SEARCHES = 64;
  if (searches_.size() >= MAX_SEARCHES) searches_.clear();
  searches_[std::string(kind) + '\t' + root.key()] = {announced_[root.bus], found};
}

void Tree::apply(std::vector<dbus::Signal> signals) {
  for (dbus::Signal& s : signals) {
    if (!announces(s.sender)) continue;
    // What an application announces after this run heard from it waits
    // until its facts are held again.
    if (heard_.count(s.sender)) {
      later_.push_back(std::move(s));
      continue;
    }
    if (s.interface == OBJECT_EVENTS && changesNothingRead(s.member)) continue;
    // Any other change may change what a search of the tree finds.
    ++announced_[s.sender];
    const auto it = held_.find(s.sender);
    if (it == held_.end()) continue;
    auto& held = it->second;
    // A page loaded or reloaded leaves nothing of the one before.
    if (s.interface == DOCUMENT_EVENTS) {
      held_.erase(it);
      continue;
    }
    if (s.interface != OBJECT_EVENTS) continue;
    const std::string key = Ref{s.sender, s.path}.key();
    if (const auto f = held.find(key); f != held.end()) {
      // A selection changed states of the children that the
      // announcement does not name.
      if (s.member == "SelectionChanged")
        for (const Ref& c : f->second->children) held.erase(c.key());
      held.erase(f);
    }
    // The child added or removed.
    if (s.object) held.erase(s.object->key());
  }
  if (later_.size() > MAX_LATER) distrust();
}

}  // namespace vanu::platform::atspi
