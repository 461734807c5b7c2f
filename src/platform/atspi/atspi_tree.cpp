// The tree reader's ground: the connection and its peers, applications and
// their processes, and the batched exchange that reads the facts of many
// objects in one round trip. The read-ahead runs built on it are in
// atspi_read_ahead.cpp, where objects stand on screen in
// atspi_positions.cpp. The service's lock around every use.
#include "platform/atspi/atspi_tree.h"

#include <algorithm>
#include <limits>
#include <array>
#include <unordered_set>

#include "platform/budget.h"

namespace vanu::platform::atspi {

namespace {

// The registry's list of applications.
const Ref REGISTRY{"org.a11y.atspi.Registry", ROOT_PATH};

// The registry's list of event listeners.
const Ref LISTENERS{"org.a11y.atspi.Registry", "/org/a11y/atspi/registry"};

// The most children an object of a toolkit that reports counts first may
// have for them to be read: a toolbar or a form holds tens, a list a few
// thousand; a spreadsheet reports every cell of the sheet.
constexpr size_t MAX_CHILDREN_COUNTED = 10000;

// How long an application's private socket has to answer its first call;
// its bridge answers in well under a millisecond.
constexpr int PEER_PROBE_MS = 500;

// Closed menus and popovers report these extents.
constexpr int OFF_SCREEN = -2147483647 - 1;

// An object's extents in screen coordinates.
Message extentsCall(const Ref& ref) {
  return std::move(Message::call(ref, COMPONENT, "GetExtents").add(static_cast<std::uint32_t>(0)));
}

std::optional<Rect> extentsOf(Reader& r) {
  auto fields = r.enter();
  if (!fields) return std::nullopt;
  const auto x = fields->int32(), y = fields->int32(), w = fields->int32(), h = fields->int32();
  // Java's bridge gives -1 for all four where it knows no position.
  if (!x || !y || !w || !h || *x == OFF_SCREEN || *y == OFF_SCREEN || *w < 0 || *h < 0) return std::nullopt;
  return Rect::make(*x, *y, *w, *h);
}

}  // namespace

unsigned interfaceBits(const std::vector<std::string>& names) {
  static const std::pair<const char*, unsigned> KNOWN[] = {{ACTION, HAS_ACTION},
                                                           {COMPONENT, HAS_COMPONENT},
                                                           {TEXT, HAS_TEXT},
                                                           {EDITABLE_TEXT, HAS_EDITABLE_TEXT},
                                                           {VALUE, HAS_VALUE},
                                                           {SELECTION, HAS_SELECTION}};
  unsigned bits = 0;
  for (const std::string& name : names)
    for (const auto& [interface, bit] : KNOWN)
      if (name == interface) bits |= bit;
  return bits;
}

unsigned needsOf(std::string_view attribute) {
  if (attribute == "AXPosition" || attribute == "AXSize") return EXTENTS;
  if (attribute == "AXChildren") return CHILDREN;
  if (attribute == "AXRole") return AX_ROLE;
  if (attribute == "AXSubrole" || attribute == "AXPlaceholderValue" || attribute == "AXHasPopup")
    return AX_ROLE | ATTRIBUTES;
  if (attribute == "AXTitle" || attribute == "AXDescription") return AX_ROLE | NAMES;
  if (attribute == "AXValue") return AX_ROLE | NAMES | CONTENT;
  if (attribute == "AXSelectedTextRange") return INTERFACES;
  return ROLE;
}

Traits Facts::traits() const {
  const char* type = attribute("text-input-type");
  const char* xmlRoles = attribute("xml-roles");
  return Traits{role, states, !name.empty(), !children.empty(), type ? type : "", xmlRoles ? xmlRoles : "",
                !children.empty() && text && hasTextBesideEmbedded(*text)};
}

bool Handle::sameAs(const ElementHandle& other) const {
  const auto* h = dynamic_cast<const Handle*>(&other);
  if (!h || h->kind != kind) return false;
  if (kind == Kind::systemWide) return true;
  if (kind == Kind::application) return pid == h->pid;
  return ref == h->ref;
}

const Handle* handleOf(const Element& e) { return dynamic_cast<const Handle*>(e.handle()); }

Element wrap(Ref ref) {
  if (ref.null()) return {};
  return Element(std::make_shared<Handle>(Handle::Kind::node, std::move(ref), 0));
}

Element applicationElement(Ref root, Pid pid) {
  return Element(std::make_shared<Handle>(Handle::Kind::application, std::move(root), pid));
}

Value::List elementsOf(const std::vector<Ref>& refs) {
  Value::List out;
  for (const Ref& r : refs)
    if (Element e = wrap(r)) out.push_back(Value(std::move(e)));
  return out;
}

bool Tree::connected() {
  // A connection closes when it refused a message too large (or the bus
  // went away); the next use opens a new one. No batch is alive here.
  // Replies a request gave up on may still come, one of them too large
  // and closing the connection in the middle of the next request: a
  // request after one that gave up on some starts on a new connection.
  const Budget* budget = currentBudget();
  const bool newRequest = budget && budget->serial() != requestSerial_;
  if (newRequest) {
    requestSerial_ = budget->serial();
    drops_.clear();
  }
  if (connection_ && (!connection_->open() || (newRequest && connection_->awaitsForgotten()))) {
    connection_.reset();
    peersTried_.clear();
  }
  if (connection_) return true;
  connection_ = dbus::Connection::openAccessibilityBus();
  if (!connection_) return false;
  connection_->setTimeout(timeoutMs_);
  if (!Reader(connection_->call(Message::call(REGISTRY, ACCESSIBLE, "GetChildren"))).refs()) {
    connection_.reset();
    return false;
  }
  // Bridges keep their bulk listing only while some client listens for
  // events. One listener for an event applications seldom send keeps it
  // without filling the bus; the registry drops the listener when this
  // connection closes.
  call(std::move(Message::call(LISTENERS, "org.a11y.atspi.Registry", "RegisterEvent")
                     .add("object:announcement")
                     .add(std::vector<std::string>{})
                     .add("")));
  // What was held, or read in the current run, was heard on the
  // connection before.
  distrust();
  heard_.clear();
  listening_ = listenForChanges();
  return true;
}

void Tree::setTimeout(int milliseconds) {
  timeoutMs_ = milliseconds;
  if (connection_) connection_->setTimeout(timeoutMs_);
}

bool Tree::succeeded(Message request) { return Reader(call(std::move(request))).boolean().value_or(false); }

std::optional<Pid> Tree::processOf(const std::string& busName) {
  // Unique connection names are never reused, so the answer keeps.
  if (const auto it = pids_.find(busName); it != pids_.end()) return it->second;
  if (!connected()) return std::nullopt;
  const auto pid = connection_->processOf(busName);
  if (pid) pids_.emplace(busName, *pid);
  return pid;
}

Ref Tree::applicationOf(Pid pid) {
  if (!connected()) return {};
  const auto apps = Reader(call(Message::call(REGISTRY, ACCESSIBLE, "GetChildren"))).refs();
  if (!apps) return {};
  for (const Ref& app : *apps)
    if (!app.null() && processOf(app.bus) == pid) {
      openPeer(app.bus, pid);
      return Ref{app.bus, ROOT_PATH};
    }
  return {};
}

void Tree::openPeer(const std::string& bus, Pid pid) {
  if (!peersTried_.insert(bus).second) return;
  const auto address = Reader(call(Message::call(Ref{bus, ROOT_PATH}, APPLICATION,
                                                 "GetApplicationBusAddress")))
                           .string();
  if (!address || address->empty()) return;
  auto peer = dbus::Connection::openPeer(*address);
  // The address is the application's word; a socket whose other end is
  // another process would answer for another tree.
  if (!peer || peer->peerProcess() != pid) return;
  // A socket that accepts and then says nothing would hold every later
  // call to the application: it must answer one call at once.
  Message probe = Message::call(Ref{bus, ROOT_PATH}, ACCESSIBLE, "GetRole");
  dbus_message_set_destination(probe.get(), nullptr);
  peer->setTimeout(PEER_PROBE_MS);
  if (!Reader(peer->call(std::move(probe))).uint32()) return;
  connection_->route(bus, std::move(peer));
}

std::optional<Ref> Tree::parentOf(const Ref& ref) {
  if (!toolkitOf(ref.bus).menuBarAbovePane) {
    auto parent = Reader(call(Message::property(ref, ACCESSIBLE, "Parent"))).ref();
    if (!parent || parent->null()) return std::nullopt;
    return parent;
  }
  // LibreOffice's root pane names as its parent a frame object the
  // application lists nowhere: its parent in the tree the application
  // lists is the panel that holds it.
  if (const auto it = holders_.find(ref.key()); it != holders_.end()) return it->second;
  Batch batch(*connection_);
  const size_t role = batch.add(Message::call(ref, ACCESSIBLE, "GetRole"));
  const size_t up = batch.add(Message::property(ref, ACCESSIBLE, "Parent"));
  auto parent = Reader(batch.reply(up)).ref();
  if (!parent || parent->null()) return std::nullopt;
  if (Reader(batch.reply(role)).uint32() == static_cast<std::uint32_t>(ATSPI_ROLE_ROOT_PANE))
    if (const auto holder = containerOf(ref)) {
      holders_[ref.key()] = holder->ref;
      return holder->ref;
    }
  return parent;
}

// Sends in one batch the calls for `first` that need no earlier answer
// and, for `second`, the calls that depend on the role and interfaces a
// first round learned; then reads every reply.
void Tree::exchange(std::initializer_list<Group> first, const std::vector<Facts*>& second) {
  enum class Kind {
    role, states, properties, name, description, childCount, interfaces, children, extents, attributes, text,
    number, label
  };
  struct Sent {
    Facts* facts;
    Kind kind;
    size_t index;
  };
  // Which calls each application's bridge takes, and where its positions
  // are measured from, learnt before the batch.
  struct Bridge {
    bool atOnce;
    bool countsFirst;
    Point offset;
    double scale;
    bool scalesWindowsOnly;
    bool textEndUnsaid;
    bool textBesideChildren;
  };
  std::unordered_map<std::string, Bridge> bridges;
  auto learn = [&](const Facts* f) {
    if (bridges.count(f->ref.bus)) return;
    const Toolkit& toolkit = toolkitOf(f->ref.bus);
    bridges[f->ref.bus] = {toolkit.propertiesAtOnce, toolkit.countsFirst, offsetOf(f->ref.bus),
                           scaleOf(f->ref.bus), toolkit.scalesWindowsOnly, toolkit.textEndUnsaid,
                           toolkit.textBesideChildren};
  };
  // Objects whose children are asked once their count is known.
  std::vector<Facts*> counted;
  for (const Group& group : first)
    for (const Facts* f : group.nodes) learn(f);
  for (const Facts* f : second) learn(f);
  Batch batch(*connection_);
  std::vector<Sent> sent;
  auto send = [&](Facts* f, Kind kind, Message call) { sent.push_back({f, kind, batch.add(std::move(call))}); };
  auto ask = [&](Facts* f, unsigned target) {
    // What the run read of an object already is not asked again.
    const unsigned need = target & ~f->loaded;
    f->loaded |= need;
    f->asked = need;
    if (need & ROLE) {
      send(f, Kind::role, Message::call(f->ref, ACCESSIBLE, "GetRole"));
      send(f, Kind::states, Message::call(f->ref, ACCESSIBLE, "GetState"));
    }
    if ((need & NAMES) && bridges[f->ref.bus].atOnce) {
      send(f, Kind::properties,
           std::move(Message::call(f->ref, "org.freedesktop.DBus.Properties", "GetAll").add(ACCESSIBLE)));
    } else if (need & NAMES) {
      send(f, Kind::name, Message::property(f->ref, ACCESSIBLE, "Name"));
      send(f, Kind::description, Message::property(f->ref, ACCESSIBLE, "Description"));
      send(f, Kind::childCount, Message::property(f->ref, ACCESSIBLE, "ChildCount"));
    }
    if (need & INTERFACES) send(f, Kind::interfaces, Message::call(f->ref, ACCESSIBLE, "GetInterfaces"));
    if ((need & CHILDREN) && bridges[f->ref.bus].countsFirst) {
      if (!(need & NAMES) && !(f->loaded & NAMES))
        send(f, Kind::childCount, Message::property(f->ref, ACCESSIBLE, "ChildCount"));
      counted.push_back(f);
    } else if (need & CHILDREN) {
      send(f, Kind::children, Message::call(f->ref, ACCESSIBLE, "GetChildren"));
    }
    if (need & EXTENTS) send(f, Kind::extents, extentsCall(f->ref));
  };
  for (const Group& group : first)
    for (Facts* f : group.nodes) ask(f, group.need);
  for (Facts* f : second) {
    if (f->gone) continue;
    if ((f->asked & ATTRIBUTES) && hasUsefulAttributes(f->role))
      send(f, Kind::attributes, Message::call(f->ref, ACCESSIBLE, "GetAttributes"));
    const Traits traits = f->traits();
    const std::string axRole = axRoleOf(traits).role;
    if (f->framePending) {
      f->framePending = false;
      if (!framed_ || framed_(axRole)) {
        f->loaded |= EXTENTS;
        send(f, Kind::extents, extentsCall(f->ref));
      }
    }
    if ((f->asked & LABEL) && f->name.empty() && isLabelledControl(axRole)) {
      f->labelRead = true;
      send(f, Kind::label, Message::call(f->ref, ACCESSIBLE, "GetRelationSet"));
    }
    if (f->asked & CONTENT) {
      Content content = contentOf(f->traits(), axRole);
      // A block's own text says whether it holds text beside its children.
      if (content == Content::none && bridges[f->ref.bus].textBesideChildren && holdsOwnText(f->role) &&
          !f->children.empty())
        content = Content::text;
      switch (content) {
        case Content::number:
          send(f, Kind::number, Message::property(f->ref, VALUE, "CurrentValue"));
          break;
        case Content::text:
          send(f, Kind::text,
               std::move(Message::call(f->ref, TEXT, "GetText")
                             .add(std::int32_t{0})
                             .add(bridges[f->ref.bus].textEndUnsaid ? std::numeric_limits<std::int32_t>::max()
                                                                     : std::int32_t{-1})));
          break;
        case Content::none:
          break;
      }
    }
  }
  for (const Sent& s : sent) {
    const Message reply = batch.reply(s.index);
    Reader r(reply);
    Facts& f = *s.facts;
    switch (s.kind) {
      case Kind::role:
        if (auto role = r.uint32())
          f.role = static_cast<AtspiRole>(*role);
        else
          f.gone = true;
        break;
      case Kind::states:
        if (auto words = r.uint32s(); words && words->size() >= 2)
          f.states = (*words)[0] | (static_cast<std::uint64_t>((*words)[1]) << 32);
        break;
      case Kind::properties:
        if (auto entries = r.enter(); entries && r.type() == DBUS_TYPE_ARRAY)
          for (; entries->type() == DBUS_TYPE_DICT_ENTRY; entries->next()) {
            Reader entry = *entries->enter();
            const std::string key = entry.string().value_or("");
            if (key == "Name") f.name = entry.string().value_or("");
            if (key == "Description") f.description = entry.string().value_or("");
            if (key == "ChildCount") f.childCount = entry.int32().value_or(-1);
          }
        break;
      case Kind::name:
        f.name = r.string().value_or("");
        break;
      case Kind::description:
        f.description = r.string().value_or("");
        break;
      case Kind::childCount:
        f.childCount = r.int32().value_or(-1);
        break;
      case Kind::interfaces:
        f.interfaces = interfaceBits(r.strings().value_or(std::vector<std::string>{}));
        break;
      case Kind::children:
        f.children.clear();
        for (Ref& c : r.refs().value_or(std::vector<Ref>{}))
          if (!c.null()) f.children.push_back(std::move(c));
        break;
      case Kind::extents:
        f.extents = extentsOf(r);
        if (f.extents) {
          const Bridge& bridge = bridges[f.ref.bus];
          const double scale =
              bridge.scalesWindowsOnly && !scaledWindows_.count(f.ref.key()) ? 1.0 : bridge.scale;
          const Rect raw = *f.extents;
          f.extents = Rect::make(bridge.offset.x + scale * raw.origin.x, bridge.offset.y + scale * raw.origin.y,
                                 scale * raw.size.width, scale * raw.size.height);
        }
        break;
      case Kind::attributes:
        f.attributes = r.dictionary().value_or(std::map<std::string, std::string>{});
        break;
      case Kind::text:
        f.text = r.string();
        break;
      case Kind::number:
        f.number = r.number();
        break;
      case Kind::label:
        f.label = labelIn(reply);
        break;
    }
  }
  // An object with more children than a window could show is read as
  // having none: asking for them would hold the application for minutes.
  Batch children(*connection_);
  std::vector<std::pair<Facts*, size_t>> listed;
  for (Facts* f : counted) {
    f->children.clear();
    if (f->gone || f->childCount == 0 || f->childCount > static_cast<int>(MAX_CHILDREN_COUNTED)) continue;
    listed.emplace_back(f, children.add(Message::call(f->ref, ACCESSIBLE, "GetChildren")));
  }
  for (auto& [f, index] : listed)
    for (Ref& c : Reader(children.reply(index)).refs().value_or(std::vector<Ref>{}))
      if (!c.null()) f->children.push_back(std::move(c));
  // A spreadsheet's children are the cells in view that are in use.
  for (Facts* f : counted) {
    if (f->gone || f->childCount <= static_cast<int>(MAX_CHILDREN_COUNTED)) continue;
    if (!(f->loaded & ROLE)) load({f}, ROLE);
    if (f->role == ATSPI_ROLE_TABLE || f->role == ATSPI_ROLE_TREE_TABLE) f->children = visibleCells(f->ref);
  }
}

const Toolkit& Tree::toolkitOf(const std::string& bus) {
  if (const auto it = toolkits_.find(bus); it != toolkits_.end()) return *it->second;
  Batch batch(*connection_);
  const size_t toolkitName = batch.add(Message::property(Ref{bus, ROOT_PATH}, APPLICATION, "ToolkitName"));
  const size_t applicationName = batch.add(Message::property(Ref{bus, ROOT_PATH}, ACCESSIBLE, "Name"));
  const auto name = Reader(batch.reply(toolkitName)).string();
  const Toolkit& toolkit = toolkitNamed(name.value_or(""), Reader(batch.reply(applicationName)).string().value_or(""));
  // No answer says nothing for good: ask again next time.
  if (name) toolkits_.emplace(bus, &toolkit);
  return toolkit;
}

void Tree::load(const std::vector<Facts*>& nodes, unsigned need) {
  exchange({{nodes, need}}, {});
  if (need & (ATTRIBUTES | CONTENT)) exchange({}, nodes);
}

std::vector<const Facts*> Tree::factsOf(const std::vector<Ref>& refs, unsigned need,
                                        std::vector<std::unique_ptr<Facts>>& owned) {
  std::vector<const Facts*> out;
  std::vector<Facts*> missing;
  for (const Ref& r : refs) {
    const Facts* f = readAhead(r, need);
    if (!f) {
      owned.push_back(std::make_unique<Facts>(r));
      missing.push_back(owned.back().get());
      f = missing.back();
    }
    out.push_back(f);
  }
  load(missing, need);
  return out;
}

std::vector<Ref> relationTargets(const Message& reply, AtspiRelationType type) {
  std::vector<Ref> targets;
  Reader r(reply);
  auto relations = r.enter();
  if (!relations || r.type() != DBUS_TYPE_ARRAY) return targets;
  for (; relations->type() == DBUS_TYPE_STRUCT; relations->next()) {
    Reader relation = *relations->enter();
    if (relation.uint32() != static_cast<std::uint32_t>(type)) continue;
    for (Ref& t : relation.refs().value_or(std::vector<Ref>{}))
      if (!t.null()) targets.push_back(std::move(t));
  }
  return targets;
}

std::optional<Ref> labelIn(const Message& reply) {
  auto labels = relationTargets(reply, ATSPI_RELATION_LABELLED_BY);
  if (labels.empty()) return std::nullopt;
  return labels.front();
}

}  // namespace vanu::platform::atspi
