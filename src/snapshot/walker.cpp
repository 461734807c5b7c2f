#include "snapshot/walker.h"

#include <algorithm>

#include "ax/naming.h"
#include "ax/readers.h"
#include "ax/roles.h"
#include "ax/text.h"
#include "platform/budget.h"
#include "snapshot/options.h"

namespace vanu {

using namespace platform;
using nlohmann::json;

namespace {

// The attributes fetched for every node, in one request, and the frame,
// fetched only of the nodes that use it.
const std::vector<std::string> NODE_ATTRIBUTES = {"AXRole",     "AXSubrole", "AXTitle",
                                                  "AXDescription", "AXValue", "AXChildren",
                                                  "AXPlaceholderValue", "AXEnabled"};
enum : size_t { ROLE, SUBROLE, TITLE, DESCRIPTION, VALUE, CHILDREN, PLACEHOLDER, ENABLED };
const std::vector<std::string> FRAME_ATTRIBUTES = {"AXPosition", "AXSize"};

constexpr int STATIC_TEXT_LIMIT = 300;
constexpr int VALUE_LIMIT = 200;
constexpr int MAX_TEXT_LENGTH = 5999;  // `texts` grows while textLen is at most this
constexpr size_t MAX_LINE_TEXTS = 2999;  // `lineTexts` grows while it holds at most this
constexpr int SUBTREE_TEXT_LIMIT = 400;  // a subtree text grows while shorter than this
constexpr double MIN_CONTROL_SIZE = 2.0;

const std::vector<std::string> TEXT_VALUE_ROLES = {"textfield", "searchbox", "textarea", "combobox", "select"};
// The controls that make up a form: what is filled in, chosen or ticked.
const std::vector<std::string> FIELD_ROLES = {"textfield", "textarea", "combobox", "select", "checkbox",
                                              "switch",    "radio",    "stepper",  "slider"};

// The parts of a window whose texts belong to their own controls: a form,
// a dialog, a landmark, a list, a table or one of its rows, a menu, a live
// region. A line of text in another part is not a control's context.
bool isDialog(std::string_view subrole) {
  return subrole == "AXDialog" || subrole == "AXApplicationDialog" || subrole == "AXApplicationAlertDialog";
}

bool isRegion(std::string_view role, std::string_view subrole) {
  return role == "AXRow" || role == "AXList" || role == "AXTable" || role == "AXOutline" || role == "AXMenu" ||
         isDialog(subrole) || subrole.starts_with("AXLandmark") || subrole.starts_with("AXApplication");
}

bool isLiveRegion(std::string_view subrole) {
  return subrole == "AXApplicationStatus" || subrole == "AXApplicationAlert" || subrole == "AXApplicationLog" ||
         subrole == "AXApplicationTimer" || subrole == "AXApplicationMarquee";
}

// Regions whose texts change with their content, not with the patient:
// lists and tables, menus, dialogs and a page's footer.
bool isAside(std::string_view role, std::string_view subrole) {
  return role == "AXTable" || role == "AXOutline" || role == "AXList" || role == "AXRow" || role == "AXCell" ||
         role == "AXMenu" || role == "AXMenuBar" || isDialog(subrole) || subrole == "AXLandmarkContentInfo" ||
         isLiveRegion(subrole);
}

// The fetched values, with error items and missing entries as absent.
struct Fetched {
  std::optional<Value::List> values;
  const Value* at(size_t i) const {
    if (!values || values->size() <= i) return nullptr;
    const Value& v = (*values)[i];
    return v.is<AXErrorValue>() ? nullptr : &v;
  }
  std::optional<std::string> text(size_t i) const {
    const Value* v = at(i);
    return v ? v->text() : std::nullopt;
  }
  // Text value i without a copy; null when absent.
  const std::string* textPointer(size_t i) const {
    const Value* v = at(i);
    return v ? v->textPointer() : nullptr;
  }
};

}  // namespace

std::string pathString(const std::vector<int>& path) {
  std::string s;
  for (size_t i = 0; i < path.size(); ++i) {
    if (i) s += '.';
    s += std::to_string(path[i]);
  }
  return s;
}

std::string staticTextOf(const std::string* value, const std::string* title, const std::string* description) {
  const std::string* raw = value ? value : title ? title : description;
  return raw ? clean(*raw, STATIC_TEXT_LIMIT) : std::string();
}

bool Walker::readsFrameOf(std::string_view axRole) { return axRole == "AXStaticText" || listable(axRole); }

std::string Walker::walk(const Element& element, const std::vector<int>& path, int depth,
                         const std::vector<int>& ancestors) {
  std::vector<int> sharedPath = path;
  std::vector<int> sharedAncestors = ancestors;
  std::string text = visit(element, sharedPath, depth, sharedAncestors);
  if (drops_ > 0) compact();
  return text;
}

bool Walker::full() const {
  return elements.size() - static_cast<size_t>(drops_) >= static_cast<size_t>(maxElements);
}

bool Walker::roomFor(bool favoured) {
  if (!full()) return true;
  if (!favoured) return false;
  while (!lesserRecords_.empty()) {
    const size_t last = lesserRecords_.back();
    lesserRecords_.pop_back();
    if (elements[last].is_null()) continue;
    refs.erase(elements[last]["id"].get<std::string>());
    elements[last] = nullptr;
    ++drops_;
    ++unlisted;
    return true;
  }
  return false;
}

int Walker::keepOnly(const std::function<bool(const nlohmann::json&)>& keep, size_t limit) {
  size_t kept = 0;
  int more = 0;
  for (nlohmann::json& e : elements) {
    if (e.is_null()) continue;
    const bool keeps = keep(e);
    if (keeps && kept < limit) {
      ++kept;
      continue;
    }
    if (keeps) ++more;
    refs.erase(e["id"].get<std::string>());
    e = nullptr;
    ++drops_;
  }
  if (drops_ > 0) compact();
  return more;
}

void Walker::compact() {
  std::vector<nlohmann::json> kept;
  std::map<std::string, Cached> renamed;
  std::vector<size_t> newIndex(elements.size(), SIZE_MAX);
  for (size_t i = 0; i < elements.size(); ++i) {
    if (elements[i].is_null()) continue;
    const std::string was = elements[i]["id"].get<std::string>();
    const std::string id = "n" + std::to_string(kept.size() + 1);
    elements[i]["id"] = id;
    renamed[id] = std::move(refs.at(was));
    newIndex[i] = kept.size();
    kept.push_back(std::move(elements[i]));
  }
  std::vector<Pending> pending;
  for (Pending& p : pendingContext)
    if (newIndex[p.index] != SIZE_MAX) {
      p.index = newIndex[p.index];
      pending.push_back(std::move(p));
    }
  elements = std::move(kept);
  refs = std::move(renamed);
  pendingContext = std::move(pending);
  drops_ = 0;
  lesserRecords_.clear();
}

std::string Walker::visit(const Element& element, std::vector<int>& path, int depth, std::vector<int>& ancestors) {
  if (nodes >= maxNodes) nodeLimited = true;
  if (nodes >= maxNodes || depth > MAX_DEPTH || cutShort) return "";
  if (platform::requestSpent()) {
    cutShort = true;
    return "";
  }
  ++nodes;

  Fetched f{ax_.copyMultipleAttributeValues(element, NODE_ATTRIBUTES)};
  static const std::string none;
  const std::string* rolePointer = f.textPointer(ROLE);
  const std::string* subrolePointer = f.textPointer(SUBROLE);
  const std::string& role = rolePointer ? *rolePointer : none;
  const std::string& subrole = subrolePointer ? *subrolePointer : none;
  // Password fields give nothing: no record, no text, nothing below them.
  if (role == "AXSecureTextField" || subrole == "AXSecureTextField") return "";
  // With no room left but for controls on screen, a part out of view is
  // passed over unread.
  if (depth > 0 && !wanted && full() && ax_.isOutOfView(element, clip) == true) {
    passedOver = true;
    return "";
  }

  std::optional<Rect> frame;
  if (readsFrameOf(role)) {
    const Fetched place{ax_.copyMultipleAttributeValues(element, FRAME_ATTRIBUTES)};
    const Value* position = place.at(0);
    const Value* size = place.at(1);
    if (position && size && position->is<Point>() && size->is<Size>())
      frame = Rect{*position->get<Point>(), *size->get<Size>()};
  }

  const int k = static_cast<int>(nodeText.size());
  nodeText.emplace_back();

  // The walk's root is the window or page itself, never a region of it.
  const bool enteringBanner = bannerDepth_ < 0 && subrole == "AXLandmarkBanner";
  const bool enteringAside = asideDepth_ < 0 && depth > 0 && isAside(role, subrole);
  const bool enteringLive = liveDepth_ < 0 && depth > 0 && isLiveRegion(subrole);
  if (enteringBanner) bannerDepth_ = depth;
  if (enteringAside) asideDepth_ = depth;
  if (enteringLive) liveDepth_ = depth;
  const bool inBanner = bannerDepth_ >= 0;
  const int outerRegion = region_;
  if (depth > 0 && isRegion(role, subrole)) region_ = k;
  const bool mayIdentify = liveDepth_ < 0 && (inBanner || asideDepth_ < 0);

  std::string own;
  // Below a text that holds its children's text, their text is not read
  // again; the controls among them are still listed.
  const bool repeated = insideText_ >= 0 && depth > insideText_;
  // A text with no place on the screen at all (on a notebook page behind
  // another, in a closed list) is not shown: it gives no text, and none to
  // the context and names of what is around it.
  if (role == "AXStaticText" && !repeated && frame) {
    own = staticTextOf(f.textPointer(VALUE), f.textPointer(TITLE), f.textPointer(DESCRIPTION));
    if (!own.empty() && frame->size.width > 0 && frame->size.height > 0) {
      if (textLen <= MAX_TEXT_LENGTH) {
        texts.push_back(own);
        textLen += characterCount(own) + 1;
      }
      if (lineTexts.size() <= MAX_LINE_TEXTS) {
        lineTexts.emplace_back(own, *frame);
        lineRegions.push_back(region_);
      }
      if (mayIdentify && shown.size() < MAX_SHOWN_TEXTS) shown.push_back(ShownText{own, *frame, element, inBanner});
    }
  }

  std::optional<size_t> unnamedRecord;
  const auto wireRole = simpleRole(role, subrole);
  if (wireRole && frame && frame->size.width >= MIN_CONTROL_SIZE && frame->size.height >= MIN_CONTROL_SIZE &&
      !inBanner && asideDepth_ < 0 && among(FIELD_ROLES, *wireRole))
    topField = std::min(topField.value_or(frame->minY()), frame->minY());
  const bool control =
      wireRole && frame && frame->size.width >= MIN_CONTROL_SIZE && frame->size.height >= MIN_CONTROL_SIZE;
  const bool onScreen = control && intersects(*frame, clip);
  // Without a find, a control that could not take a place is not read
  // further; with one, whether it is wanted is known once it is read.
  if (control && !wanted && !roomFor(onScreen)) ++unlisted;
  else if (control) {
    const std::string name = controlName(ax_, element, [&](std::string_view attribute) {
      return f.text(attribute == "AXTitle" ? TITLE : attribute == "AXDescription" ? DESCRIPTION : PLACEHOLDER);
    });

    // Numbered in walk order; drops renumber the rest when the walk ends.
    const std::string id = "n" + std::to_string(elements.size() + 1);
    const std::string pathText = pathString(path);
    json record = {{"id", id}, {"role", *wireRole}, {"name", name}, {"path", pathText}, {"frame", rectJSON(*frame)}};
    if (among(TEXT_VALUE_ROLES, *wireRole)) {
      if (auto value = f.text(VALUE)) record["value"] = prefixCharacters(*value, VALUE_LIMIT);
    } else if (among(TOGGLE_ROLES, *wireRole)) {
      const Value* value = f.at(VALUE);
      if (value && value->isNumber()) record["value"] = value->integer().value_or(0) != 0 ? "on" : "off";
    }
    if (const Value* enabled = f.at(ENABLED); enabled && enabled->is<bool>() && !*enabled->get<bool>())
      record["disabled"] = true;
    if (!onScreen) record["offscreen"] = true;
    const bool favoured = wanted ? wanted(record) : onScreen;
    if (wanted && !roomFor(favoured)) {
      ++unlisted;
    } else {
      if (!favoured) lesserRecords_.push_back(elements.size());
      if (*wireRole == "select" || *wireRole == "combobox") {
        auto choices = options(ax_, element);
        if (!choices.empty()) record["options"] = std::move(choices);
      }
      elements.push_back(std::move(record));
      refs[id] = Cached{element, pathText, {}};
      pendingContext.push_back(Pending{elements.size() - 1, ancestors, name, *frame, region_});
      if (name.empty()) unnamedRecord = elements.size() - 1;
    }
  }

  // The entries of pop-up buttons and menus are read as options, not walked.
  if (role != "AXPopUpButton" && role != "AXMenu") {
    const Value* childValue = f.at(CHILDREN);
    const Value::List* kids = childValue ? childValue->get<Value::List>() : nullptr;
    // Children count only when every item is an element.
    if (kids && std::all_of(kids->begin(), kids->end(), [](const Value& v) { return v.is<Element>(); })) {
      path.push_back(0);
      ancestors.push_back(k);
      // The text only grows, so once it is long enough it stays so and
      // need not be counted again.
      bool textFull = characterCount(own) >= SUBTREE_TEXT_LIMIT;
      const bool holdsItsChildren = role == "AXStaticText" && !own.empty() && insideText_ < 0;
      if (holdsItsChildren) insideText_ = depth;
      for (size_t i = 0; i < kids->size(); ++i) {
        path.back() = static_cast<int>(i);
        std::string t = visit(*(*kids)[i].get<Element>(), path, depth + 1, ancestors);
        if (!t.empty() && !textFull && !holdsItsChildren) {
          if (!own.empty()) own += ' ';
          own += t;
          textFull = characterCount(own) >= SUBTREE_TEXT_LIMIT;
        }
      }
      if (holdsItsChildren) insideText_ = -1;
      path.pop_back();
      ancestors.pop_back();
    }
  }

  region_ = outerRegion;
  if (enteringBanner) bannerDepth_ = -1;
  if (enteringAside) asideDepth_ = -1;
  if (enteringLive) liveDepth_ = -1;

  nodeText[static_cast<size_t>(k)] = own;
  // A record dropped for a control on screen below it is named no more.
  if (unnamedRecord && elements[*unnamedRecord].is_null()) unnamedRecord.reset();
  if (unnamedRecord && !own.empty()) {
    const std::string name = clean(own, NAME_LIMIT);
    elements[*unnamedRecord]["name"] = name;
    for (auto it = pendingContext.rbegin(); it != pendingContext.rend(); ++it)
      if (it->index == *unnamedRecord) {
        it->name = name;
        break;
      }
  }
  return own;
}

}  // namespace vanu
