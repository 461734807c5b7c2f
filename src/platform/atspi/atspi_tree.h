// The AT-SPI tree as the accessibility service reads it: one connection to
// the accessibility bus (and, beside it, one straight to each application
// that offers its own socket), the process of each application, and the
// facts read of objects, batched so that many objects cost one round trip.
// Inside a read-ahead run (one snapshot) the facts of a whole subtree are
// read at once, with a GTK 3 application's bulk listing or a web page's
// list of objects in tree order standing in for most calls, and kept until
// the run ends; nothing read ahead outlives it.
//
// Not thread-safe: the service holds one lock around every use.
#pragma once

#include <atspi/atspi-constants.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/accessibility.h"
#include "platform/atspi/atspi_roles.h"
#include "platform/atspi/atspi_toolkits.h"
#include "platform/dbus/dbus.h"

namespace vanu::platform::atspi {

using dbus::Batch;
using dbus::Message;
using dbus::Reader;
using dbus::Ref;

inline constexpr const char* ACCESSIBLE = "org.a11y.atspi.Accessible";
inline constexpr const char* ACTION = "org.a11y.atspi.Action";
inline constexpr const char* COMPONENT = "org.a11y.atspi.Component";
inline constexpr const char* TEXT = "org.a11y.atspi.Text";
inline constexpr const char* EDITABLE_TEXT = "org.a11y.atspi.EditableText";
inline constexpr const char* VALUE = "org.a11y.atspi.Value";
inline constexpr const char* DOCUMENT = "org.a11y.atspi.Document";
inline constexpr const char* SELECTION = "org.a11y.atspi.Selection";
inline constexpr const char* COLLECTION = "org.a11y.atspi.Collection";
inline constexpr const char* APPLICATION = "org.a11y.atspi.Application";
// An application's root object.
inline constexpr const char* ROOT_PATH = "/org/a11y/atspi/accessible/root";

// The interfaces an object offers, as bits.
enum : unsigned {
  HAS_ACTION = 1,
  HAS_COMPONENT = 2,
  HAS_TEXT = 4,
  HAS_EDITABLE_TEXT = 8,
  HAS_VALUE = 16,
  HAS_SELECTION = 32,
};
unsigned interfaceBits(const std::vector<std::string>& names);

// What a read needs of an object, as bits; each costs a call or two. The
// role read also tells whether the object is still there.
enum : unsigned {
  ROLE = 1,  // role and states
  NAMES = 2,  // name and description
  CHILDREN = 4,
  EXTENTS = 8,
  INTERFACES = 16,
  ATTRIBUTES = 32,  // object attributes, of the roles that have useful ones
  CONTENT = 64,     // the text or number a value reads
  LABEL = 128,      // the labelling object, of unnamed controls
};
// The AX role depends on the states and, for labels, on the children.
inline constexpr unsigned AX_ROLE = ROLE | CHILDREN;
// What a snapshot reads of every object it walks, and of the entries of
// pop-ups and menus, which it reads as options.
inline constexpr unsigned WALK = AX_ROLE | NAMES | EXTENTS | ATTRIBUTES | CONTENT | LABEL;
inline constexpr unsigned OPTIONS = AX_ROLE | NAMES | CONTENT;

// What reading an AX attribute needs.
unsigned needsOf(std::string_view attribute);

// What reads of one object learned.
struct Facts {
  explicit Facts(Ref r) : ref(std::move(r)) {}
  Ref ref;
  unsigned loaded = 0;  // the needs asked for so far
  unsigned asked = 0;   // those the latest exchange asked for
  bool gone = false;    // it did not answer its role
  AtspiRole role = ATSPI_ROLE_INVALID;
  std::uint64_t states = 0;
  std::string name;
  std::string description;
  unsigned interfaces = 0;
  std::vector<Ref> children;
  int childCount = -1;  // as the names read says; -1 until then
  std::optional<Rect> extents;  // none, or off screen
  std::map<std::string, std::string> attributes;
  std::optional<std::string> text;
  std::optional<double> number;
  bool labelRead = false;
  std::optional<Ref> label;
  // Its extents wait for its role: a run reads only the frames it uses.
  bool framePending = false;
  // Held from an earlier run: whether it is on screen may have changed
  // since, unannounced (a scroll), and so may where it and what is below
  // it stand: a walk's first read of it reads its subtree ahead again.
  bool showingUnsure = false;
  bool revisit = false;

  bool has(AtspiStateType state) const { return (states >> static_cast<unsigned>(state)) & 1U; }
  const char* attribute(const char* key) const {
    const auto it = attributes.find(key);
    return it == attributes.end() ? nullptr : it->second.c_str();
  }
  // What the role mapping reads of it.
  Traits traits() const;
};

// What an application's bridge lists of one of its objects in its bulk
// call. The bridge reads each fact from the object at the moment of the
// call, as a call to the object would.
struct Listed {
  AtspiRole role = ATSPI_ROLE_INVALID;
  std::uint64_t states = 0;
  std::string name;
  std::string description;
  unsigned interfaces = 0;
  int childCount = -1;  // -1 when the bridge does not say
};

// An element's handle: the system-wide element, an application (by its
// process), or an object of the tree.
struct Handle final : ElementHandle {
  enum class Kind { systemWide, application, node };
  Handle(Kind k, Ref r, Pid p) : kind(k), ref(std::move(r)), pid(p) {}
  bool sameAs(const ElementHandle& other) const override;
  Kind kind;
  Ref ref;  // empty for the system-wide element and unknown applications
  Pid pid;
};

const Handle* handleOf(const Element& e);
Element wrap(Ref ref);
Element applicationElement(Ref root, Pid pid);
Value::List elementsOf(const std::vector<Ref>& refs);

class Tree {
 public:
  // Connects on first use, and again after a failed try.
  bool connected();
  void setTimeout(int milliseconds);
  dbus::Connection& bus() { return *connection_; }
  Message call(Message request) { return connection_->call(std::move(request)); }
  // Whether a call that answers a boolean answered true.
  bool succeeded(Message request);

  std::optional<Pid> processOf(const std::string& busName);
  // The root object of a process's accessibility connection; empty when it
  // has none.
  Ref applicationOf(Pid pid);
  std::optional<Ref> parentOf(const Ref& ref);

  // Reads what `need` asks of every object, in at most two round trips.
  void load(const std::vector<Facts*>& nodes, unsigned need);
  const Facts* load(Facts& facts, unsigned need) {
    load({&facts}, need);
    return &facts;
  }
  // Inside a read-ahead run: reads what the run has not read yet of one
  // object and keeps it for the rest of the run.
  const Facts* readAndKeep(const Ref& ref, unsigned need);
  // The facts of several objects: from the run's read-ahead where it has
  // them, the rest read together; `owned` keeps those.
  std::vector<const Facts*> factsOf(const std::vector<Ref>& refs, unsigned need,
                                    std::vector<std::unique_ptr<Facts>>& owned);

  // `framed` as the accessibility service's read ahead takes it.
  void beginReadAhead(std::function<bool(std::string_view axRole)> framed = {});
  void endReadAhead();
  // Drops what was read ahead: an action may change any of it.
  void forget();
  bool readingAhead() const { return readAheadThread_ == std::this_thread::get_id(); }
  // What the run read ahead of `ref`, when it read all `need` asks.
  const Facts* readAhead(const Ref& ref, unsigned need);
  // The same, from what the run has, asking nothing.
  const Facts* stored(const Ref& ref, unsigned need) const;
  // Whether the object and what is below it lie outside `visible`, from
  // what the run has; none when it cannot tell.
  std::optional<bool> outOfView(const Ref& ref, const Rect& visible);
  // Takes the announcements of changes that came since the last take, so
  // that they do not pile up between requests; called now and then.
  void takeAnnouncements();
  // Reads everything a walk reads of `root` and the objects below it and
  // keeps it for the rest of the run; what the run read of them already is
  // not asked again.
  const Facts* readSubtree(const Ref& root);
  // Reads the roles and children below `root`, for a search through the
  // tree, and keeps them for the run; for an application without a bulk
  // listing, everything the walk after the search reads too.
  const Facts* readStructure(const Ref& root);
  // The web documents below `root` that lie in no other document, with the
  // child positions that lead to each; none when the application cannot
  // search its own tree (no Collection interface).
  std::optional<std::vector<std::pair<Ref, std::vector<int>>>> webDocumentsBelow(const Ref& root);
  // The modal dialogs below `root` that are showing, in tree order, by the
  // application's own search; none when it cannot search.
  std::optional<std::vector<Ref>> modalDialogsBelow(const Ref& root);
  // Those of `objects` that have any of `states` (a bit set of the first
  // 32 states), asked of all together.
  std::vector<Ref> withAnyState(std::vector<Ref> objects, std::uint32_t states);

  // Whether a read ahead may take what a bridge lists in its bulk call,
  // and whether it may take a web document's shape from the document's
  // list of objects in tree order (both on unless turned off); and which of
  // them the current run used.
  void setUseListings(bool on) { useListings_ = on; }
  void setUseTreeOrder(bool on) { useTreeOrder_ = on; }
  struct Shortcuts {
    size_t listed = 0;  // objects whose facts came from a listing
    size_t inTreeOrder = 0;  // documents read in tree order
  };
  const Shortcuts& thisRun() const { return thisRun_; }

  // The toolkit of the application on `bus`, asked once.
  const Toolkit& toolkitOf(const std::string& bus);
  // Where the window of a toolkit that measures from its window's corner
  // stands on the screen: set when the window is matched (the one a
  // request reads or acts on is matched last), so that the application's
  // positions are read, and points given to it, in screen coordinates.
  void placeWindow(const std::string& bus, Point origin) { origins_[bus] = origin; }
  // The window's frame as the window system has it, for the window object
  // matched to it: its own extents may leave out the decorations, or a
  // Wayland client's hold its shadows, where the frame is the window a
  // person sees, lists and pictures.
  void frameWindow(const Ref& window, Rect frame) { frames_[window.key()] = frame; }
  // The offset from the application's positions to the screen's.
  Point offsetOf(const std::string& bus);
  // How many of the window system's pixels one unit of the application's
  // positions is: a toolkit scaled for a HiDPI screen on X11 (GDK_SCALE,
  // QT_SCALE_FACTOR, Chromium's device scale) reports its objects, and
  // takes points, in its own logical units. Learnt when its window is
  // matched; 1 until then. A screen position is offset + scale × the
  // application's.
  double scaleOf(const std::string& bus) const;
  // Sets it, learnt from `window`; what the run read of the application's
  // positions before is read again. A toolkit that scales its windows
  // only (Toolkit::scalesWindowsOnly) has the scale applied to the
  // windows it was learnt from alone, and takes points unscaled.
  void setScale(const Ref& window, double scale);
  // A screen point in the application's own units.
  Point toApplication(const std::string& bus, Point screen);
  // The frame recorded for a window object; none when it was not matched.
  std::optional<Rect> windowFrameOf(const Ref& window) const;
  // How much lower than it says the object is drawn (see
  // Toolkit::menuBarAbovePane); found by climbing to a root pane, kept
  // for the request.
  double dropOf(const Ref& ref);

  // The cells of a spreadsheet (an object reporting more children than
  // anyone could list) that a person sees and that are in use, row by row;
  // none when the sheet cannot say which those are.
  std::vector<Ref> visibleCells(const Ref& sheet);
  // Whether `ref` is a sheet whose cells were read that way.
  bool isSheet(const Ref& ref) const { return sheets_.count(ref.key()) > 0; }
  // The object this reader uses for the cell of `sheet` that `cell` (an
  // object the sheet has just made, for a point) stands for.
  Ref sameCell(const Ref& sheet, const Ref& cell);

 private:
  struct Group {
    const std::vector<Facts*>& nodes;
    unsigned need;
  };
  void exchange(std::initializer_list<Group> first, const std::vector<Facts*>& second);
  // One object of a read ahead, with what it reads and its depth below
  // where the read began.
  struct Visit {
    Facts* facts;
    unsigned need;  // WALK, or OPTIONS below a closed pop-up or menu
    int depth;
  };
  // Reads `level` and what is below it breadth first (see readSubtree);
  // with `prune`, leaves what is below an object out of view for later.
  void readLevels(std::vector<Visit> level, std::unordered_set<std::string>& seen, bool prune);
  // Asks afresh whether objects held from an earlier run, and holding
  // others, are showing; each with its parent.
  struct Family {
    Facts* parent;
    std::vector<Facts*> children;
  };
  void askShowing(const std::vector<Family>& families);
  // Reads the subtrees left for later from deferred_[from] on.
  void readDeferred(size_t from);
  // The run's facts of `ref`, kept from earlier reads or new; null when this
  // read met it already (a tree that lists an object twice has it read once).
  Facts* keepOnce(const Ref& ref, std::unordered_set<std::string>& seen);
  // The run's facts of `ref`, kept from earlier reads or new.
  Facts& kept(const Ref& ref);
  // Speaks to the application straight over the socket it offers, once
  // the process at its other end proves to be the application's own.
  void openPeer(const std::string& bus, Pid pid);
  // The extents of objects a walk reads are asked with the calls that
  // follow from their roles, where the run's filter says.
  void askFramesLater(const std::vector<Facts*>& nodes);
  // The object below the application's windows (a few levels at most)
  // that lists `pane` among its children, and its top.
  struct Holder {
    Ref ref;
    std::optional<double> top;
  };
  std::optional<Holder> containerOf(const Ref& pane);
  // Reads the subtrees of `roots` (a web document, or parts of one) from
  // the lists of their objects in tree order that the application's
  // searches give, all together, each object's place taken from its count
  // of children instead of a children call; `rootsRead` when the roots'
  // own reads are done. Gives the roots it could not read so: holding
  // `limit` objects or more, or whose list and counts do not make one
  // tree whose top is the root's children. What was read stays for the
  // run.
  std::vector<Facts*> readInTreeOrder(const std::vector<Facts*>& roots, size_t limit, bool rootsRead);
  // Reads an application's bulk listing into the run, once per run.
  void readListing(const std::string& bus);
  // Takes into `facts` what the listing says of the object and the run has
  // not read yet.
  void fillFromListing(Facts& facts);

  // Between runs, what was read of the objects of applications that
  // announce every change is held, by bus name and key, less their
  // positions (a scroll moves them unannounced); each announcement drops
  // what it names. A run's first read of such an application first
  // hears all it announced until then.
  void hold(std::unique_ptr<Facts> facts);
  void hearFrom(const std::string& bus);
  void apply(std::vector<dbus::Signal> signals);
  bool announces(const std::string& bus);
  // Listens for the announcements, and asks bridges to send them; false
  // when the bus or its registry refused.
  bool listenForChanges();
  // Holds nothing, and nothing of the current run once it ends.
  void distrust();
  bool listening_ = false;
  bool distrusted_ = false;
  // What a search of an announcing application's tree found, of one kind
  // below one object, given again while the application announced no
  // change since; none otherwise.
  std::optional<std::vector<Ref>> searchedBefore(const char* kind, const Ref& root);
  void rememberSearch(const char* kind, const Ref& root, const std::vector<Ref>& found);
  struct Search {
    std::uint64_t serial;
    std::vector<Ref> found;
  };
  std::unordered_map<std::string, Search> searches_;
  // How many changes each application announced, by bus name.
  std::unordered_map<std::string, std::uint64_t> announced_;
  std::unordered_map<std::string, std::unordered_map<std::string, std::unique_ptr<Facts>>> held_;
  // Applications heard from in this run, and what they announced after
  // that, to be applied once the run's facts are held.
  std::unordered_set<std::string> heard_;
  std::vector<dbus::Signal> later_;

  std::unique_ptr<dbus::Connection> connection_;
  int timeoutMs_ = 2000;
  std::unordered_map<std::string, Pid> pids_;
  // What the current read-ahead run read, and the thread it serves.
  std::unordered_map<std::string, std::unique_ptr<Facts>> store_;
  std::thread::id readAheadThread_;
  // Objects out of view whose subtrees the run left for later, in the
  // order they were met, and their children's places in that list.
  struct Deferred {
    Visit visit;
    bool read;
  };
  std::vector<Deferred> deferred_;
  std::unordered_map<std::string, size_t> deferredAt_;
  std::function<bool(std::string_view)> framed_;
  // The listing the current run read, of one application.
  std::string listingBus_;
  std::unordered_map<std::string, Listed> listing_;
  Shortcuts thisRun_;
  bool useListings_ = true;
  bool useTreeOrder_ = true;
  std::unordered_map<std::string, const Toolkit*> toolkits_;  // by bus name, which is never reused
  std::unordered_map<std::string, Point> origins_;            // by bus name
  std::unordered_map<std::string, double> scales_;            // by bus name
  std::unordered_set<std::string> scaledWindows_;             // by key, where only windows scale
  std::unordered_map<std::string, Rect> frames_;              // by window key
  std::unordered_map<std::string, double> drops_;             // by object, this request
  std::unordered_set<std::string> peersTried_;
  // A sheet's cells, by sheet and index, each the object first made for it.
  std::unordered_map<std::string, Ref> cells_;
  std::unordered_set<std::string> sheets_;
  // Applications whose bridge answered a search with an error, by bus name.
  std::unordered_set<std::string> unsearchable_;
  // The object that lists a LibreOffice root pane, by pane.
  std::unordered_map<std::string, Ref> holders_;
  std::uint64_t requestSerial_ = 0;  // of the request that used the connection last
  // Climbs from web documents to the windows above them, by window and
  // document: never taken as they are, only checked again in one batch.
  struct Climbed {
    Ref document;
    Ref at;
    std::vector<Ref> passed;     // from the document up
    std::vector<int> positions;  // from the document up
  };
  std::unordered_map<std::string, Climbed> climbs_;
};

// The objects of one relation in a GetRelationSet reply, in order.
std::vector<Ref> relationTargets(const Message& reply, AtspiRelationType type);
// The first object of the labelled-by relation in a GetRelationSet reply.
std::optional<Ref> labelIn(const Message& reply);

}  // namespace vanu::platform::atspi
