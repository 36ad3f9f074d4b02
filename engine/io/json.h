#pragma once
// JSON <-> plain struct mapping. A record is a struct whose member names are its JSON field
// names; VEX_JSON_RECORD, placed in the struct's namespace, makes it readable and writable:
//
//   struct Reward { std::string kind; int amount = 1; };
//   VEX_JSON_RECORD(Reward, kind, amount)
//
// Reading is forgiving about shape (absent members keep the struct's default values, unknown
// members are skipped, so old clients read new documents) and strict about type (a string
// where a number belongs is an error). Nothing here throws into callers.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "engine/core/result.h"

#define VEX_JSON_RECORD(Type, ...) \
  NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Type, __VA_ARGS__)

// nlohmann 3.11 has no std::optional support: null or absent reads as nullopt, nullopt writes
// as null.
#if NLOHMANN_JSON_VERSION_MAJOR == 3 && NLOHMANN_JSON_VERSION_MINOR <= 11
namespace nlohmann {
template <class T>
struct adl_serializer<std::optional<T>> {
  static void to_json(json& j, const std::optional<T>& value) {
    if (value) {
      j = *value;
    } else {
      j = nullptr;
    }
  }
  static void from_json(const json& j, std::optional<T>& value) {
    if (j.is_null()) {
      value.reset();
    } else {
      value = j.get<T>();
    }
  }
};
}  // namespace nlohmann
#endif

namespace engine {

inline Result<nlohmann::json> ParseJson(std::string_view text) {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return Error{e.what()};
  }
}

template <class T>
Result<T> RecordFromJson(const nlohmann::json& json) {
  try {
    return json.get<T>();
  } catch (const std::exception& e) {  // type mismatches, or a hand-written from_json
    return Error{e.what()};
  }
}

template <class T>
Result<T> ParseRecord(std::string_view text) {
  Result<nlohmann::json> json = ParseJson(text);
  if (!json) return Error{json.error()};
  return RecordFromJson<T>(*json);
}

// indent < 0 gives one line. Invalid UTF-8 in strings is replaced rather than thrown on.
template <class T>
std::string WriteRecord(const T& record, int indent = -1) {
  return nlohmann::json(record).dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace engine
