// The application's own searches of its tree, each one call: for a
// window's web documents (then climbed from, to learn where they stand)
// and for the modal dialogs shown in a page. Given again, from what the
// tree reader holds, while the application announced no change. Same
// threading rule as atspi_tree.cpp.
#include "platform/atspi/atspi_tree.h"

#include <array>
#include <unordered_set>

namespace vanu::platform::atspi {

namespace {

// Web documents taken from one window's search: a browser window holds one
// per tab and frame, a few dozen at the most; each is then climbed from.
constexpr size_t MAX_DOCUMENTS = 256;

// Climbs from a document to its window remembered, to be checked.
constexpr size_t MAX_CLIMBS_KEPT = 64;

}  // namespace

// The application searches its own tree for modal dialogs, in one call,
// and those on screen are kept: showing, or at least visible (Firefox
// leaves a dialog whose box holds only fixed-position parts unshowing,
// though its parts are drawn over the page).
std::optional<std::vector<Ref>> Tree::modalDialogsBelow(const Ref& root) {
  constexpr std::int32_t MAX_DIALOGS = 16;
  if (toolkitOf(root.bus).countsFirst || unsearchable_.count(root.bus)) return std::nullopt;
  std::array<std::int32_t, 4> roles{};
  for (const AtspiRole role : {ATSPI_ROLE_DIALOG, ATSPI_ROLE_ALERT})
    roles[role / 32] |= static_cast<std::int32_t>(1U << (role % 32));
  std::array<std::int32_t, 2> states{};
  states[ATSPI_STATE_MODAL / 32] |= static_cast<std::int32_t>(1U << (ATSPI_STATE_MODAL % 32));
  std::optional<std::vector<Ref>> matches = searchedBefore("modal", root);
  if (!matches) {
    Message search = Message::call(root, COLLECTION, "GetMatches");
    search.addRoleRule(roles, states).add(std::uint32_t{1}).add(MAX_DIALOGS).add(true);
    const Message reply = call(std::move(search));
    if (reply.error()) unsearchable_.insert(root.bus);
    if (!reply.ok()) return std::nullopt;
    matches = Reader(reply).refs();
    if (!matches) return std::nullopt;
    rememberSearch("modal", root, *matches);
  }
  return withAnyState(std::move(*matches), (1U << ATSPI_STATE_SHOWING) | (1U << ATSPI_STATE_VISIBLE));
}

std::vector<Ref> Tree::withAnyState(std::vector<Ref> objects, std::uint32_t states) {
  Batch batch(*connection_);
  std::vector<size_t> asked;
  for (const Ref& o : objects) asked.push_back(batch.add(Message::call(o, ACCESSIBLE, "GetState")));
  std::vector<Ref> kept;
  for (size_t i = 0; i < objects.size(); ++i) {
    const auto words = Reader(batch.reply(asked[i])).uint32s();
    if (words && !words->empty() && ((*words)[0] & states)) kept.push_back(std::move(objects[i]));
  }
  return kept;
}

// The application searches its own tree for the documents, in one call;
// then each climbs to `root`, all of them a level per batch, learning its
// position among its parent's children on the way and leaving out those
// found inside another document.
std::optional<std::vector<std::pair<Ref, std::vector<int>>>> Tree::webDocumentsBelow(const Ref& root) {
  constexpr int MAX_CLIMB = 64;
  // The application's search would walk every object, counted or not.
  if (toolkitOf(root.bus).countsFirst) return std::nullopt;
  // A bridge that once said it has no search (Qt's) is not asked again.
  if (unsearchable_.count(root.bus)) return std::nullopt;
  std::array<std::int32_t, 4> roles{};
  roles[ATSPI_ROLE_DOCUMENT_WEB / 32] = static_cast<std::int32_t>(1U << (ATSPI_ROLE_DOCUMENT_WEB % 32));
  std::optional<std::vector<Ref>> matches = searchedBefore("documents", root);
  Batch first(*connection_);
  const size_t rootRole = first.add(Message::call(root, ACCESSIBLE, "GetRole"));
  Message search = Message::call(root, COLLECTION, "GetMatches");
  // Canonical order, through the whole subtree, as many as a window could
  // hold.
  search.addRoleRule(roles).add(std::uint32_t{1}).add(static_cast<std::int32_t>(MAX_DOCUMENTS)).add(true);
  const size_t searched = matches ? 0 : first.add(std::move(search));
  std::vector<std::pair<Ref, std::vector<int>>> found;
  if (Reader(first.reply(rootRole)).uint32() == static_cast<std::uint32_t>(ATSPI_ROLE_DOCUMENT_WEB)) {
    found.push_back({root, {}});
    return found;
  }
  if (!matches) {
    const Message reply = first.reply(searched);
    if (reply.error()) unsearchable_.insert(root.bus);
    if (!reply.ok()) return std::nullopt;
    matches = Reader(reply).refs();
    if (!matches) return std::nullopt;
    rememberSearch("documents", root, *matches);
  }
  // A tab behind another keeps its document in Firefox's tree, no longer
  // SHOWING: only what the person can see is read or acted on.
  *matches = withAnyState(std::move(*matches), 1U << ATSPI_STATE_SHOWING);

  using Climb = Climbed;
  // One step of a climb: `at`'s parent, its position there and its role.
  struct Step {
    size_t parent, index, role;
  };
  auto ask = [](Batch& batch, const Ref& at) {
    return Step{batch.add(Message::property(at, ACCESSIBLE, "Parent")),
                batch.add(Message::call(at, ACCESSIBLE, "GetIndexInParent")),
                batch.add(Message::call(at, ACCESSIBLE, "GetRole"))};
  };
  // Inside another document, gone, or not below `root` after all: none.
  auto take = [](Batch& batch, const Step& step, bool atDocument) -> std::optional<std::pair<Ref, int>> {
    const auto role = Reader(batch.reply(step.role)).uint32();
    const auto parent = Reader(batch.reply(step.parent)).ref();
    const auto index = Reader(batch.reply(step.index)).int32();
    if (!role || (!atDocument && *role == static_cast<std::uint32_t>(ATSPI_ROLE_DOCUMENT_WEB))) return std::nullopt;
    if (!parent || parent->null() || !index || *index < 0) return std::nullopt;
    return std::pair{*parent, *index};
  };
  auto climbKey = [&](const Ref& document) { return root.key() + '\t' + document.key(); };

  // A climb made before is checked in one batch, every step at once; a
  // page's place in the browser's window seldom changes between snapshots.
  std::vector<Climb> climbing;
  {
    std::vector<std::pair<const Climb*, std::vector<Step>>> checks;
    Batch batch(*connection_);
    for (const Ref& m : *matches) {
      const auto it = climbs_.find(climbKey(m));
      if (it == climbs_.end()) continue;
      std::vector<Step> steps;
      for (const Ref& at : it->second.passed) steps.push_back(ask(batch, at));
      checks.emplace_back(&it->second, std::move(steps));
    }
    std::unordered_set<std::string> confirmed;
    for (const auto& [c, steps] : checks) {
      bool holds = true;
      for (size_t i = 0; i < steps.size() && holds; ++i) {
        const auto step = take(batch, steps[i], i == 0);
        const Ref& above = i + 1 < steps.size() ? c->passed[i + 1] : root;
        holds = step && step->first == above && step->second == c->positions[i];
      }
      if (!holds) continue;
      confirmed.insert(c->document.key());
      found.push_back({c->document, {c->positions.rbegin(), c->positions.rend()}});
    }
    for (const Ref& m : *matches)
      if (!m.null() && !(m == root) && !confirmed.count(m.key())) climbing.push_back({m, m, {}, {}});
  }

  for (int step = 0; step < MAX_CLIMB && !climbing.empty(); ++step) {
    Batch batch(*connection_);
    std::vector<Step> asked;
    for (const Climb& c : climbing) asked.push_back(ask(batch, c.at));
    std::vector<Climb> next;
    for (size_t i = 0; i < climbing.size(); ++i) {
      Climb& c = climbing[i];
      const auto taken = take(batch, asked[i], step == 0);
      if (!taken) continue;
      c.passed.push_back(c.at);
      c.positions.push_back(taken->second);
      if (taken->first == root) {
        if (climbs_.size() >= MAX_CLIMBS_KEPT) climbs_.clear();
        climbs_[climbKey(c.document)] = c;
        found.push_back({c.document, {c.positions.rbegin(), c.positions.rend()}});
        continue;
      }
      c.at = taken->first;
      next.push_back(std::move(c));
    }
    climbing = std::move(next);
  }
  return found;
}

}  // namespace vanu::platform::atspi
