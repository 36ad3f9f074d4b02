/*
 * Refuses a level catalogue in two passes that ParseLevelsResponce runs one after the other.
 * CheckCatalogueNumbers walks the raw JSON, while a number still has its written value, and looks
 * for integers that would not survive conversion to int. ValidateCatalogue then works on the
 * converted records: it bounds the lists and names, and hands each level to
 * board::rules::ValidateLevel. Both stop at the fault they meet first and return it as the error
 * text; neither keeps state or changes its input.
 */
#include "services/catalogue_check.h"

#include <array>
#include <climits>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board/rules/level_check.h"

namespace services {

namespace {

using nlohmann::json;

// The integer members of the level records, and the members that hold records below a level.
constexpr std::array<std::string_view, 15> kIntegerMembers{
    "levelNumber", "levelId", "tutorialOrder", "x",      "y",    "moves", "basePoint", "xPoint",
    "blockPoints", "coins",   "count",         "stepId", "coin", "life",  "hint"};
// A record member missing from this list would go unchecked, together with everything below it.
constexpr std::array<std::string_view, 14> kRecordMembers{
    "levelData",       "actionData", "collectableBlock", "gridCellDatas",   "connectedTo",
    "blockDatas",      "tutorial",   "handMovement",     "swipeFrom",       "swipeTo",
    "selectableBlock", "hintStep",   "highlightedBlock", "highlightedGrids"};

template <size_t N>
bool OneOf(const std::array<std::string_view, N>& set, std::string_view value) {
  for (std::string_view s : set) {
    if (s == value) return true;
  }
  return false;
}

// v must be a number. The unsigned case comes first because the library counts unsigned values as
// integers too: read as signed, 18446744073709551615 would become -1 and pass.
bool FitsInt(const json& v) {
  if (v.is_number_unsigned()) return v.get<json::number_unsigned_t>() <= INT_MAX;
  if (v.is_number_integer()) {
    const json::number_integer_t n = v.get<json::number_integer_t>();
    return n >= INT_MIN && n <= INT_MAX;
  }
  // A float counts when it has no fraction and is in range: 3.0 passes, 2.5 and 1e300 do not.
  const double f = v.get<double>();
  return std::isfinite(f) && std::trunc(f) == f && f >= INT_MIN && f <= INT_MAX;
}

engine::Status NotAnInt(const std::string& member, const json& v) {
  return engine::Error{member + ": " + v.dump() + " is not a 32-bit integer"};
}

// One level entry, walked without recursion: a hostile document may nest deeply.
engine::Status CheckEntry(const json& entry, const std::string& where) {
  struct Todo {
    const json* value;
    std::string path;
  };
  std::vector<Todo> todo{{&entry, ""}};
  while (!todo.empty()) {
    // Moved out before the pop, because the pushes below may reallocate the vector and leave a
    // reference to its last element dangling. The last pushed value is taken first, so with two
    // faulty array elements the later one is reported.
    const Todo t = std::move(todo.back());
    todo.pop_back();
    if (t.value->is_array()) {
      for (size_t i = 0; i < t.value->size(); ++i) {
        todo.push_back({&(*t.value)[i], t.path + "[" + std::to_string(i) + "]"});
      }
      continue;
    }
    if (!t.value->is_object()) continue;
    for (auto it = t.value->begin(); it != t.value->end(); ++it) {
      const json& v = it.value();
      auto path = [&t, &it] { return t.path.empty() ? it.key() : t.path + "." + it.key(); };
      if (OneOf(kIntegerMembers, it.key())) {
        // Only numbers are judged; a string or null under such a name is left to the record
        // conversion.
        if (v.is_number() && !FitsInt(v)) return NotAnInt(where + ": " + path(), v);
        if (v.is_array()) {
          for (const json& e : v) {
            if (e.is_number() && !FitsInt(e)) return NotAnInt(where + ": " + path(), e);
          }
        }
      }
      // Members the records do not have are skipped, whatever they hold.
      if (OneOf(kRecordMembers, it.key()) && v.is_structured()) todo.push_back({&v, path()});
    }
  }
  return {};
}

std::string Level(const board::Levels& l, size_t i) {
  return "level " + std::to_string(l.levelNumber) + " (entry " + std::to_string(i + 1) + ")";
}

}  // namespace

// A document without a levels array passes here; ParseLevelsResponce has already refused it by
// then.
engine::Status CheckCatalogueNumbers(const json& document) {
  if (!document.is_object()) return {};
  if (auto v = document.find("levelVersion");
      v != document.end() && v->is_number() && !FitsInt(*v)) {
    return NotAnInt("levelVersion", *v);
  }
  auto levels = document.find("levels");
  if (levels == document.end() || !levels->is_array()) return {};
  for (size_t i = 0; i < levels->size(); ++i) {
    if (engine::Status s = CheckEntry((*levels)[i], "level entry " + std::to_string(i + 1)); !s) {
      return s;
    }
  }
  return {};
}

engine::Status ValidateCatalogue(const LevelsResponce& catalogue) {
  using namespace catalogue_limits;
  // Sizes come before contents, so the loops below run over bounded lists.
  if (catalogue.levels.size() > kMaxLevels) {
    return engine::Error{"levels: " + std::to_string(catalogue.levels.size()) +
                         " entries, at most " + std::to_string(kMaxLevels)};
  }
  if (catalogue.levelMap.size() > kMaxMapStretches) {
    return engine::Error{"levelMap: " + std::to_string(catalogue.levelMap.size()) +
                         " entries, at most " + std::to_string(kMaxMapStretches)};
  }
  constexpr size_t kName = board::rules::level_limits::kMaxNameBytes;
  for (size_t i = 0; i < catalogue.levelMap.size(); ++i) {
    const LevelMap& m = catalogue.levelMap[i];
    for (auto [member, value] : {std::pair<const char*, const std::string&>{"pathId", m.pathId},
                                 {"mapBackground", m.mapBackground}}) {
      if (value.size() > kName) {
        return engine::Error{"levelMap[" + std::to_string(i) + "]." + member + ": " +
                             std::to_string(value.size()) + " bytes, at most " +
                             std::to_string(kName)};
      }
    }
  }
  for (size_t i = 0; i < catalogue.levels.size(); ++i) {
    const board::Levels& l = catalogue.levels[i];
    // A value here means a fault, the reverse of engine::Status, which is false on error.
    if (auto fault = board::rules::ValidateLevel(l)) {
      return engine::Error{Level(l, i) + ": " + fault->field + ": " + fault->problem};
    }
  }
  return {};
}

}  // namespace services
