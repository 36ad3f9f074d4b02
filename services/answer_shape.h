#pragma once
// The check every server answer passes before its handler applies any of it: the envelope
// (code 200, a JSON object, "requestStatus"."status" = "OK") and the members that handler
// reads, each with its JSON type. An answer that misses one member is no answer at all, so a
// half-filled account or calendar never overwrites what the device holds; the handler treats
// it like a failed request.

#include <nlohmann/json.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/core/result.h"

namespace services {

enum class JsonType {
  kObject,
  kArray,
  kString,
  kInt32,   // an integer that fits the 32-bit fields of the game's records
  kNumber,  // integer or fraction
  kBool,
};

// A member a handler reads, by its path from the top of the answer: "userDetails.coin". A part
// ending in "[]" is an array whose every element the rest of the path applies to: "ids[]" is
// each id, "spin.spinData[].quantity" the quantity of each segment. A member that is null
// counts as missing.
struct AnswerField {
  std::string_view path;
  JsonType type;
};
using AnswerShape = std::span<const AnswerField>;

// Whether `doc` has every member of the shape with its type; else the first one that is wrong.
engine::Status CheckShape(const nlohmann::json& doc, AnswerShape shape);

// The parsed answer of `action` when it is usable: code 200, a text that is a JSON object with
// "requestStatus"."status" = "OK" and of the given shape. Otherwise why not; an answer that is
// there but malformed is also logged as a warning (a refusal is not: it is the server's word).
engine::Result<nlohmann::json> CheckedAnswer(std::string_view action, int resultCode,
                                             const std::optional<std::string>& result,
                                             AnswerShape shape);

// As CheckedAnswer for a handler that takes any status: the envelope ("requestStatus" an
// object) must still be there.
engine::Result<nlohmann::json> CheckedAnswerOfAnyStatus(std::string_view action, int resultCode,
                                                        const std::optional<std::string>& result,
                                                        AnswerShape shape);

}  // namespace services
