/*
 * Translates between the loose dictionary of a window and the typed record. Reading tolerates
 * missing or mistyped keys field by field, so one bad entry doesn't cost the rest; writing leaves
 * out what the record lacks, which reading then finds absent again.
 */
#include "platform/window_record.h"

namespace vanu::platform {

namespace {

// Points into the description, so it is valid only while that entry stays there.
const Value* lookup(const WindowDescription& d, const char* key) {
  const auto it = d.find(key);
  return it == d.end() ? nullptr : &it->second;
}

// Takes null, so the result of lookup can be passed straight in.
std::optional<Rect> boundsIn(const Value* bounds) {
  const Value::Dictionary* dict = bounds ? bounds->get<Value::Dictionary>() : nullptr;
  if (!dict) return std::nullopt;
  auto number = [dict](const char* key) -> std::optional<double> {
    const auto it = dict->find(key);
    return it == dict->end() ? std::nullopt : it->second.number();
  };
  const auto x = number("X"), y = number("Y"), width = number("Width"), height = number("Height");
  if (!x || !y || !width || !height) return std::nullopt;
  return Rect::make(*x, *y, *width, *height);
}

}  // namespace

WindowRecord WindowRecord::from(const WindowDescription& d) {
  // A floating value serves too, cut towards zero: a layer of 3.0 reads as 3. A Boolean or string
  // gives none.
  auto integer = [&](const char* key) {
    const Value* v = lookup(d, key);
    return v ? v->integer() : std::nullopt;
  };
  auto text = [&](const char* key) {
    const Value* v = lookup(d, key);
    return v ? v->text() : std::nullopt;
  };
  WindowRecord r;
  r.number = integer(kCGWindowNumber);
  r.ownerPid = integer(kCGWindowOwnerPID);
  r.ownerName = text(kCGWindowOwnerName);
  r.name = text(kCGWindowName);
  r.layer = integer(kCGWindowLayer);
  if (const Value* alpha = lookup(d, kCGWindowAlpha)) r.alpha = alpha->number();
  r.bounds = boundsIn(lookup(d, kCGWindowBounds));
  const Value* onScreen = lookup(d, kCGWindowIsOnscreen);
  // Only a stored Boolean true counts; the integer 1 reads as off screen. The order matters: the
  // pointer is tested before its kind, and the kind before the value is read.
  r.onScreen = onScreen && onScreen->is<bool>() && *onScreen->get<bool>();
  return r;
}

WindowDescription WindowRecord::description() const {
  WindowDescription d;
  if (number) d[kCGWindowNumber] = Value(*number);
  if (ownerPid) d[kCGWindowOwnerPID] = Value(*ownerPid);
  if (ownerName) d[kCGWindowOwnerName] = Value(*ownerName);
  if (name) d[kCGWindowName] = Value(*name);
  if (layer) d[kCGWindowLayer] = Value(*layer);
  if (alpha) d[kCGWindowAlpha] = Value(*alpha);
  // These must stay the four keys boundsIn looks up, since it drops the bounds if one is missing.
  if (bounds)
    d[kCGWindowBounds] = Value(Value::Dictionary{{"X", Value(bounds->origin.x)},
                                                 {"Y", Value(bounds->origin.y)},
                                                 {"Width", Value(bounds->size.width)},
                                                 {"Height", Value(bounds->size.height)}});
  if (onScreen) d[kCGWindowIsOnscreen] = Value(true);
  return d;
}

}  // namespace vanu::platform
