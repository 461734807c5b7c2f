#include "snapshot/changes.h"

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vanu {

using nlohmann::json;

namespace {

std::string field(const json& element, const char* key) {
  const auto it = element.find(key);
  return it != element.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Identities from the strictest to the loosest. An element keeps its
// identity through a change of value or flags under the first; through a
// new context line (a label rewritten, a row's neighbour gone) under the
// second; through a new name (Start that became Stop) under the last, where
// only the place it holds is left to tell it by.
std::string byContext(const json& e) { return field(e, "role") + '\x1f' + field(e, "name") + '\x1f' + field(e, "context"); }
std::string byName(const json& e) { return field(e, "role") + '\x1f' + field(e, "name"); }
std::string byPlace(const json& e) { return field(e, "role") + '\x1f' + field(e, "path"); }

// What a field was when it differs, as the reply tells it: absent texts
// and lists as null, absent flags as false.
json told(const json& e, const char* key, bool flag) {
  const auto it = e.find(key);
  if (it != e.end()) return *it;
  return flag ? json(false) : json(nullptr);
}

}  // namespace

json changesBetween(const json& before, const json& after) {
  const size_t oldCount = before.is_array() ? before.size() : 0;
  const size_t newCount = after.is_array() ? after.size() : 0;
  std::vector<int> partner(newCount, -1);  // the old element each new one is
  std::vector<bool> taken(oldCount, false);

  // Each pass pairs the elements still unpaired that share an identity, in
  // order: the n-th such element before with the n-th after.
  const std::function<std::string(const json&)> passes[] = {byContext, byName, byPlace};
  for (const auto& identity : passes) {
    std::map<std::string, std::deque<size_t>> waiting;
    for (size_t i = 0; i < oldCount; ++i)
      if (!taken[i]) waiting[identity(before[i])].push_back(i);
    for (size_t j = 0; j < newCount; ++j) {
      if (partner[j] >= 0) continue;
      auto it = waiting.find(identity(after[j]));
      if (it == waiting.end() || it->second.empty()) continue;
      const size_t i = it->second.front();
      it->second.pop_front();
      partner[j] = static_cast<int>(i);
      taken[i] = true;
    }
  }

  static const struct {
    const char* key;
    bool flag;
  } FIELDS[] = {{"value", false}, {"name", false},    {"disabled", true},
                {"offscreen", true}, {"options", false}, {"context", false}};
  json added = json::array(), removed = json::array(), changed = json::array();
  json renumbered = json::object();
  int unchanged = 0;
  for (size_t j = 0; j < newCount; ++j) {
    const json& now = after[j];
    if (partner[j] < 0) {
      added.push_back(now.value("id", ""));
      continue;
    }
    const json& was = before[static_cast<size_t>(partner[j])];
    if (was.value("id", "") != now.value("id", "")) renumbered[now.value("id", "")] = was.value("id", "");
    json differences = json::object();
    for (const auto& [key, flag] : FIELDS) {
      json earlier = told(was, key, flag);
      if (earlier != told(now, key, flag)) differences[key] = std::move(earlier);
    }
    if (differences.empty())
      ++unchanged;
    else
      changed.push_back(json{{"id", now.value("id", "")}, {"was", std::move(differences)}});
  }
  for (size_t i = 0; i < oldCount; ++i) {
    if (taken[i]) continue;
    const json& gone = before[i];
    json entry = {{"role", field(gone, "role")}, {"name", field(gone, "name")}, {"path", field(gone, "path")}};
    if (gone.contains("context")) entry["context"] = gone["context"];
    removed.push_back(std::move(entry));
  }
  return json{{"added", std::move(added)},
              {"removed", std::move(removed)},
              {"changed", std::move(changed)},
              {"unchanged", unchanged},
              {"renumbered", std::move(renumbered)}};
}

}  // namespace vanu
