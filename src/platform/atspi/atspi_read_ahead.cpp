// The read-ahead runs of the tree reader: while a snapshot reads a window,
// the first read of a subtree reads all of it ahead in overlapped batches
// (from a bridge's bulk listing, from a page's own list of objects in tree
// order, or breadth first), and the run's later reads are answered from
// what was kept. What lies out of view on a page that says so waits until
// the walk comes to it. Same threading rule as atspi_tree.cpp: the
// service's lock around every use.
#include "platform/atspi/atspi_tree.h"

#include <algorithm>
#include <array>
#include <unordered_set>

namespace vanu::platform::atspi {

namespace {

// Where a bridge answers its bulk call.
Ref listingOf(const std::string& bus) { return Ref{bus, "/org/a11y/atspi/cache"}; }

// Bounds of a read ahead: as deep and as many objects as a snapshot walks.
constexpr int READ_AHEAD_DEPTH = 60;
constexpr size_t READ_AHEAD_NODES = 8000;
// A page this small is read whole at once, in its own tree order, though
// it says which of its parts are on screen: fewer round trips than a read
// as far as it is seen, for little more to read.
constexpr size_t SMALL_PAGE_NODES = 600;
// A closed pop-up's entries past this many are never read ahead: a walk
// lists 30 as options and looks for the chosen one among 1 000, and a
// drug list of thousands would spend the read's whole budget.
constexpr size_t MAX_ENTRIES_READ = 1000;

// The entries of a closed pop-up or menu, which a walk reads as options.
bool holdsOptions(const Facts& f) {
  return (f.role == ATSPI_ROLE_COMBO_BOX && !f.has(ATSPI_STATE_EDITABLE)) || f.role == ATSPI_ROLE_MENU;
}

}  // namespace

void Tree::beginReadAhead(std::function<bool(std::string_view)> framed) {
  forget();
  thisRun_ = {};
  framed_ = std::move(framed);
  readAheadThread_ = std::this_thread::get_id();
}

void Tree::endReadAhead() {
  forget();
  framed_ = nullptr;
  readAheadThread_ = std::thread::id();
}

void Tree::forget() {
  // What an application left unanswered in this request reads as empty:
  // nothing of it is held, though its late answer announces no change.
  auto answered = [&](const std::string& bus) { return !connection_ || !connection_->silent(bus); };
  if (!distrusted_)
    for (auto& [key, facts] : store_)
      if (facts && !facts->gone && announces(facts->ref.bus) && answered(facts->ref.bus)) hold(std::move(facts));
  distrusted_ = false;
  heard_.clear();
  apply(std::exchange(later_, {}));
  store_.clear();
  deferred_.clear();
  deferredAt_.clear();
  listing_.clear();
  listingBus_.clear();
}

void Tree::readListing(const std::string& bus) {
  if (listingBus_ == bus) return;
  listing_.clear();
  listingBus_ = bus;
  const Message reply = call(Message::call(listingOf(bus), "org.a11y.atspi.Cache", "GetItems"));
  Reader r(reply);
  auto items = r.enter();
  if (!items || r.type() != DBUS_TYPE_ARRAY) return;
  size_t taken = 0;
  for (; items->type() == DBUS_TYPE_STRUCT && taken < dbus::MAX_LIST_ITEMS; items->next(), ++taken) {
    // (so)(so)(so)iiassusau: the object, its application, its parent, its
    // index there, its count of children, interfaces, name, role,
    // description, states.
    Reader item = *items->enter();
    const auto self = item.ref();
    item.ref();
    item.ref();
    item.int32();
    const auto count = item.int32();
    const auto interfaces = item.strings();
    auto name = item.string();
    const auto role = item.uint32();
    auto description = item.string();
    const auto states = item.uint32s();
    if (!self || !count || !interfaces || !name || !role || !description || !states || states->size() < 2) continue;
    Listed listed{static_cast<AtspiRole>(*role), (*states)[0] | (static_cast<std::uint64_t>((*states)[1]) << 32),
                  std::move(*name), std::move(*description), interfaceBits(*interfaces), *count};
    // A defunct object answers no call; the calls say so.
    if ((listed.states >> ATSPI_STATE_DEFUNCT) & 1U) continue;
    listing_.emplace(self->key(), std::move(listed));
  }
}

void Tree::fillFromListing(Facts& facts) {
  if (listing_.empty()) return;
  const auto it = listing_.find(facts.ref.key());
  if (it == listing_.end()) return;
  const Listed& listed = it->second;
  // Children only when there are none: their order is the children call's.
  const unsigned fill = (ROLE | NAMES | INTERFACES | (listed.childCount == 0 ? unsigned{CHILDREN} : 0U)) & ~facts.loaded;
  if (fill == 0) return;
  if (fill & ROLE) {
    facts.role = listed.role;
    facts.states = listed.states;
  }
  if (fill & NAMES) {
    facts.name = listed.name;
    facts.description = listed.description;
  }
  if (fill & INTERFACES) facts.interfaces = listed.interfaces;
  if (fill & CHILDREN) facts.children.clear();
  facts.loaded |= fill;
  ++thisRun_.listed;
}

const Facts* Tree::readAhead(const Ref& ref, unsigned need) {
  if (!readingAhead()) return nullptr;
  if (!heard_.count(ref.bus)) hearFrom(ref.bus);
  const Facts* f = stored(ref, need);
  // A walk's read of what was held reads its subtree ahead again (see
  // Facts::revisit); a search through the tree takes it as it is.
  if (f && f->revisit && (need & CHILDREN) && (need & NAMES)) return nullptr;
  return f;
}

const Facts* Tree::stored(const Ref& ref, unsigned need) const {
  if (store_.empty() || !readingAhead()) return nullptr;
  const auto it = store_.find(ref.key());
  if (it == store_.end() || (it->second->loaded & need) != need) return nullptr;
  return it->second.get();
}

void Tree::askFramesLater(const std::vector<Facts*>& nodes) {
  for (Facts* f : nodes)
    if (!(f->loaded & EXTENTS)) f->framePending = true;
}

Facts& Tree::kept(const Ref& ref) {
  if (!heard_.count(ref.bus)) hearFrom(ref.bus);
  auto& entry = store_[ref.key()];
  if (!entry) entry = std::make_unique<Facts>(ref);
  return *entry;
}

const Facts* Tree::readAndKeep(const Ref& ref, unsigned need) { return load(kept(ref), need); }

Facts* Tree::keepOnce(const Ref& ref, std::unordered_set<std::string>& seen) {
  if (!seen.insert(ref.key()).second) return nullptr;
  return &kept(ref);
}

// Breadth first, one batch per level, each level's dependent calls riding
// with the next level's first ones. Below a closed pop-up or menu, which a
// walk reads as options and a search passes through, only what those read.
// On a page that says which of its parts are on screen, what lies out of
// view is read as far as its own facts: what is below it waits until the
// walk comes to it, so that a long page costs what the person sees.
const Facts* Tree::readSubtree(const Ref& root) {
  if (const auto it = deferredAt_.find(root.key()); it != deferredAt_.end()) {
    readDeferred(it->second);
    if (const Facts* f = readAhead(root, WALK)) return f;
  }
  std::unordered_set<std::string> seen;
  Facts* top = keepOnce(root, seen);
  fillFromListing(*top);
  readLevels({{top, WALK, 0}}, seen, toolkitOf(root.bus).showingIsOnScreen);
  return top;
}

void Tree::readDeferred(size_t from) {
  // A walk that comes to one part out of view goes on to the next: those
  // after it are read with it, in one run of batches.
  constexpr size_t DEFERRED_AT_ONCE = 24;
  std::vector<Visit> roots;
  for (size_t i = from; i < deferred_.size() && roots.size() < DEFERRED_AT_ONCE; ++i) {
    Deferred& d = deferred_[i];
    if (d.read) continue;
    d.read = true;
    for (const Ref& c : d.visit.facts->children) deferredAt_.erase(c.key());
    roots.push_back(d.visit);
  }
  if (roots.empty()) return;
  std::vector<Facts*> framed;
  for (const Visit& v : roots)
    if (v.need == WALK && !(v.facts->loaded & EXTENTS) && (!framed_ || framed_(axRoleOf(v.facts->traits()).role)))
      framed.push_back(v.facts);
  if (!framed.empty()) exchange({{framed, EXTENTS}}, {});
  // Each read whole in its own tree order, where it can be; the rest
  // breadth first. The roots were read already.
  auto wanted = [&](const Visit& v) {
    if (v.need != WALK || !useTreeOrder_) return false;
    // Held from an earlier run, what is below is read again only where
    // it moves, breadth first.
    const auto& children = v.facts->children;
    return children.empty() || !stored(children.front(), AX_ROLE);
  };
  std::vector<Facts*> whole;
  for (const Visit& v : roots)
    if (wanted(v)) whole.push_back(v.facts);
  const std::vector<Facts*> failed = readInTreeOrder(whole, READ_AHEAD_NODES, true);
  const std::unordered_set<const Facts*> unread(failed.begin(), failed.end());
  const std::unordered_set<const Facts*> inOrder(whole.begin(), whole.end());
  std::erase_if(roots, [&](const Visit& v) { return inOrder.count(v.facts) && !unread.count(v.facts); });
  if (roots.empty()) return;
  std::unordered_set<std::string> seen;
  for (const Visit& v : roots) seen.insert(v.facts->ref.key());
  // Their children are the first level.
  std::vector<Visit> level;
  for (const Visit& v : roots) {
    const bool closed = v.need != WALK || holdsOptions(*v.facts);
    for (const Ref& c : v.facts->children)
      if (Facts* child = keepOnce(c, seen)) level.push_back({child, closed ? OPTIONS : WALK, v.depth + 1});
  }
  readLevels(std::move(level), seen, false);
}

void Tree::readLevels(std::vector<Visit> level, std::unordered_set<std::string>& seen, bool prune) {
  auto keep = [&](const Ref& ref) {
    Facts* f = keepOnce(ref, seen);
    if (f) fillFromListing(*f);
    return f;
  };
  const bool single = level.size() == 1 && level.front().depth == 0;
  const bool held = single && level.front().facts->revisit;
  std::vector<Facts*> previous, outOfView;
  for (bool first = true; !level.empty() || !previous.empty(); first = false) {
    // A level holds objects of both kinds of need.
    std::vector<Facts*> walked, passed;
    for (const Visit& v : level) (v.need == WALK ? walked : passed).push_back(v.facts);
    askFramesLater(walked);
    exchange({{walked, WALK & ~EXTENTS}, {passed, OPTIONS}}, previous);
    // What was held from an earlier run is read again only where it moves.
    if (Facts* top = first && single && !held ? level.front().facts : nullptr;
        top && !top->gone && !top->children.empty()) {
      // Below the root, what the application's listing says of an object
      // replaces most of its calls; a page is read in its own tree order,
      // whole when it is small, else as far as it is seen.
      if (useListings_ && toolkitOf(top->ref.bus).faithfulListing) readListing(top->ref.bus);
      if (useTreeOrder_ && top->role == ATSPI_ROLE_DOCUMENT_WEB &&
          readInTreeOrder({top}, prune ? SMALL_PAGE_NODES : READ_AHEAD_NODES, false).empty())
        return;
    }
    std::vector<Visit> next;
    std::vector<Family> unsure;
    for (const Visit& v : level) {
      Facts* f = v.facts;
      f->revisit = false;
      if (f->gone || f->role == ATSPI_ROLE_PASSWORD_TEXT || v.depth >= READ_AHEAD_DEPTH) continue;
      // The entries of a closed pop-up are never showing, and a walk that
      // lists the pop-up reads them all as its options.
      if (prune && v.depth > 0 && v.need == WALK && !f->showingUnsure && !f->has(ATSPI_STATE_SHOWING) &&
          !f->children.empty()) {
        for (const Ref& c : f->children) deferredAt_[c.key()] = deferred_.size();
        deferred_.push_back({v, false});
        // Where it stands is asked when its subtree is, if at all.
        f->framePending = false;
        if (toolkitOf(f->ref.bus).unshowingSectionsHoldShownParts && holdsShownInside(f->traits()))
          outOfView.push_back(f);
        continue;
      }
      const bool closed = v.need != WALK || holdsOptions(*f);
      Family family{f, {}};
      size_t taken = 0;
      for (const Ref& c : f->children) {
        if (seen.size() >= READ_AHEAD_NODES || (closed && taken++ >= MAX_ENTRIES_READ)) break;
        Facts* child = keep(c);
        if (!child) continue;
        next.push_back({child, closed ? OPTIONS : WALK, v.depth + 1});
        if (prune && child->showingUnsure && !child->children.empty()) family.children.push_back(child);
      }
      if (!family.children.empty()) unsure.push_back(std::move(family));
    }
    if (!unsure.empty()) askShowing(unsure);
    previous.clear();
    for (const Visit& v : level) previous.push_back(v.facts);
    level = std::move(next);
  }
  // Where a section that is not showing stands tells whether what it
  // holds is seen.
  if (!outOfView.empty()) exchange({{outOfView, EXTENTS}}, {});
}

void Tree::askShowing(const std::vector<Family>& families) {
  // Many children of one object are asked at once: the application lists
  // those of them showing.
  constexpr size_t ASKED_TOGETHER = 8;
  Batch batch(*connection_);
  struct Asked {
    const Family* family;
    size_t index;
    bool together;
  };
  std::vector<Asked> asked;
  for (const Family& family : families) {
    if (family.children.size() >= ASKED_TOGETHER && !unsearchable_.count(family.parent->ref.bus)) {
      std::array<std::int32_t, 2> states{};
      states[ATSPI_STATE_SHOWING / 32] |= static_cast<std::int32_t>(1U << (ATSPI_STATE_SHOWING % 32));
      Message search = Message::call(family.parent->ref, COLLECTION, "GetMatches");
      // Its children alone, not what is below them.
      search.addRoleRule({}, states).add(std::uint32_t{1}).add(static_cast<std::int32_t>(dbus::MAX_LIST_ITEMS)).add(false);
      asked.push_back({&family, batch.add(std::move(search)), true});
      continue;
    }
    for (size_t i = 0; i < family.children.size(); ++i)
      asked.push_back({&family, batch.add(Message::call(family.children[i]->ref, ACCESSIBLE, "GetState")), false});
  }
  std::unordered_map<const Family*, size_t> nth;
  for (const Asked& a : asked) {
    const Message reply = batch.reply(a.index);
    if (a.together) {
      // Unanswered, they are taken as seen: read, not passed over.
      const auto showing = Reader(reply).refs();
      if (!showing) continue;
      std::unordered_set<std::string> shown;
      for (const Ref& r : *showing) shown.insert(r.key());
      for (Facts* c : a.family->children) {
        const std::uint64_t bit = std::uint64_t{1} << ATSPI_STATE_SHOWING;
        c->states = shown.count(c->ref.key()) ? (c->states | bit) : (c->states & ~bit);
        c->showingUnsure = false;
      }
      continue;
    }
    Facts* c = a.family->children[nth[a.family]++];
    const auto words = Reader(reply).uint32s();
    if (!words || words->size() < 2) continue;
    c->states = (*words)[0] | (static_cast<std::uint64_t>((*words)[1]) << 32);
    c->showingUnsure = false;
  }
}

std::optional<bool> Tree::outOfView(const Ref& ref, const Rect& visible) {
  const Facts* f = stored(ref, ROLE);
  if (!f || f->gone || f->showingUnsure) return std::nullopt;
  const Toolkit& toolkit = toolkitOf(ref.bus);
  if (!toolkit.showingIsOnScreen) return std::nullopt;
  if (f->has(ATSPI_STATE_SHOWING)) return false;
  if (!toolkit.unshowingSectionsHoldShownParts || !holdsShownInside(f->traits())) return true;
  // An empty box may hold parts placed on their own: only a box that has
  // a size and lies out of view says so.
  if (!(f->loaded & EXTENTS) || !f->extents) return std::nullopt;
  const Rect& box = *f->extents;
  return box.size.width > 0 && box.size.height > 0 && !intersects(box, visible);
}

std::vector<Facts*> Tree::readInTreeOrder(const std::vector<Facts*>& roots, size_t limit, bool rootsRead) {
  Batch searches(*connection_);
  std::vector<size_t> searched;
  for (const Facts* root : roots) {
    Message search = Message::call(root->ref, COLLECTION, "GetMatches");
    // Every object, in tree order, fewer than `limit`.
    search.addRoleRule({}).add(std::uint32_t{1}).add(static_cast<std::int32_t>(limit)).add(true);
    searched.push_back(searches.add(std::move(search)));
  }
  std::vector<Facts*> failed;
  std::vector<std::pair<Facts*, std::vector<Facts*>>> listings;
  std::vector<Facts*> everything;
  for (size_t i = 0; i < roots.size(); ++i) {
    Facts* root = roots[i];
    const auto listed = Reader(searches.reply(searched[i])).refs();
    if (!listed || listed->empty() || listed->size() >= limit) {
      failed.push_back(root);
      continue;
    }
    std::vector<Facts*> all;
    std::unordered_set<std::string> once;
    bool usable = true;
    for (const Ref& ref : *listed) {
      // An object listed twice, or a hole, makes the counts ambiguous.
      if (ref.null() || !once.insert(ref.key()).second || ref == root->ref) {
        usable = false;
        break;
      }
      all.push_back(&kept(ref));
    }
    if (!usable) {
      failed.push_back(root);
      continue;
    }
    everything.insert(everything.end(), all.begin(), all.end());
    listings.emplace_back(root, std::move(all));
  }
  if (listings.empty()) return failed;
  exchange({{everything, ROLE | NAMES}}, {});

  // The rest as the breadth-first read would ask it: nothing below a
  // password field or past the depth bound, only what options need below
  // a closed pop-up or menu.
  std::vector<Facts*> walked, passed, read;
  for (auto& [root, all] : listings) {
    // Each object is followed by its descendants: its count of children
    // says how many of the objects that follow are its own.
    std::unordered_map<const Facts*, std::vector<Ref>> children;
    std::vector<std::pair<const Facts*, int>> open{{root, static_cast<int>(root->children.size())}};
    size_t next = 0;
    bool fits = true;
    while (!open.empty() && fits) {
      if (open.back().second == 0) {
        open.pop_back();
        continue;
      }
      if (next == all.size()) {
        fits = false;
        break;
      }
      Facts* child = all[next++];
      if (child->gone || child->childCount < 0) {
        fits = false;
        break;
      }
      --open.back().second;
      children[open.back().first].push_back(child->ref);
      if (child->childCount > 0) open.emplace_back(child, child->childCount);
    }
    if (!fits || next != all.size() || children[root] != root->children) {
      failed.push_back(root);
      continue;
    }
    for (Facts* f : all) {
      f->children = std::move(children[f]);
      f->loaded |= CHILDREN;
    }
    struct Below {
      const Facts* facts;
      bool closed;
      int depth;
    };
    std::vector<Below> pending{{root, false, 0}};
    while (!pending.empty()) {
      const Below v = pending.back();
      pending.pop_back();
      const Facts* f = v.facts;
      if (f->role == ATSPI_ROLE_PASSWORD_TEXT || v.depth >= READ_AHEAD_DEPTH) continue;
      const bool closed = v.closed || holdsOptions(*f);
      for (const Ref& c : f->children) {
        Facts* child = store_.at(c.key()).get();
        (closed ? passed : walked).push_back(child);
        pending.push_back({child, closed, v.depth + 1});
      }
    }
    if (!rootsRead) read.push_back(root);
    ++thisRun_.inTreeOrder;
  }
  // Their roles are known already: what follows from them rides in the
  // same round trip.
  askFramesLater(walked);
  read.insert(read.end(), walked.begin(), walked.end());
  read.insert(read.end(), passed.begin(), passed.end());
  exchange({{walked, WALK & ~EXTENTS}, {passed, OPTIONS}}, read);
  return failed;
}

// Breadth first, one batch per level. Not below web documents: a search
// stops at them, and the walk that follows reads their insides in full.
const Facts* Tree::readStructure(const Ref& root) {
  // Without a listing, the walk that follows the search would read these
  // objects again a level per round trip: the search asks what the walk
  // will, in its own round trips. A page's document is left to the walk,
  // which reads it in tree order.
  const bool walkAlong = !(useListings_ && toolkitOf(root.bus).faithfulListing);
  // Each visit's need is AX_ROLE alone, WALK, or OPTIONS below a closed
  // pop-up or menu.
  std::unordered_set<std::string> seen;
  auto keep = [&](const Ref& ref) { return keepOnce(ref, seen); };
  std::vector<Visit> level{{keep(root), walkAlong ? WALK : AX_ROLE, 0}};
  std::vector<Facts*> previous;
  for (int depth = 0; !level.empty() || !previous.empty(); ++depth) {
    std::vector<Facts*> walked, passed;
    for (const Visit& v : level) (v.need == OPTIONS ? passed : walked).push_back(v.facts);
    if (walkAlong) askFramesLater(walked);
    exchange({{walked, walkAlong ? WALK & ~EXTENTS : AX_ROLE}, {passed, OPTIONS}}, previous);
    std::vector<Visit> next;
    for (const Visit& v : level) {
      const Facts* f = v.facts;
      if (f->gone || f->role == ATSPI_ROLE_DOCUMENT_WEB || depth >= READ_AHEAD_DEPTH) continue;
      const unsigned need = !walkAlong ? AX_ROLE : v.need != WALK || holdsOptions(*f) ? OPTIONS : WALK;
      for (const Ref& c : f->children) {
        if (seen.size() >= READ_AHEAD_NODES) break;
        if (Facts* child = keep(c)) next.push_back({child, need, depth + 1});
      }
    }
    previous.clear();
    if (walkAlong)
      for (const Visit& v : level) previous.push_back(v.facts);
    level = std::move(next);
  }
  return store_.at(root.key()).get();
}

}  // namespace vanu::platform::atspi
