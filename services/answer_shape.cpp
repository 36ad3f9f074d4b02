/*
 * Decides whether a server answer may be used, and says why when it may not. Both public entry
 * points go through Read, which checks the result code, the JSON, the envelope and then the shape,
 * and records in a Stage how far it got. Logged uses that stage to warn about malformed answers
 * only. CheckShape walks each field's path with the recursive Check and stops at the first
 * mismatch.
 */
#include "services/answer_shape.h"

#include <cstdint>
#include <limits>

#include "engine/core/log.h"

namespace services {

using nlohmann::json;

namespace {

const char* TypeName(JsonType type) {
  switch (type) {
    case JsonType::kObject: return "an object";
    case JsonType::kArray: return "an array";
    case JsonType::kString: return "a string";
    case JsonType::kInt32: return "a 32-bit integer";
    case JsonType::kNumber: return "a number";
    case JsonType::kBool: return "true or false";
  }
  return "?";
}

bool Fits(const json& value, JsonType type) {
  switch (type) {
    case JsonType::kObject: return value.is_object();
    case JsonType::kArray: return value.is_array();
    case JsonType::kString: return value.is_string();
    case JsonType::kNumber: return value.is_number();
    case JsonType::kBool: return value.is_boolean();
    case JsonType::kInt32:
      // Unsigned values come first because is_number_integer is true for them too, and reading a
      // huge one as int64_t could wrap it into range. So 2147483647 fits and 2147483648 does not;
      // 3.0 is a floating-point number and fails both tests.
      if (value.is_number_unsigned()) {
        return value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
      }
      if (value.is_number_integer()) {
        const auto v = value.get<int64_t>();
        return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
      }
      return false;
  }
  return false;
}

// Checks what is left of a path below `node`; `where` names `node` for the error text.
engine::Status Check(const json& node, std::string_view path, JsonType type,
                     const std::string& where) {
  // Each call takes one part off the path. For "spin.spinData[].quantity" the first call looks up
  // "spin", the next strips "[]" and walks the array "spinData", and the last checks "quantity" in
  // each element, so an error can read "spin.spinData[1].quantity is missing".
  const size_t dot = path.find('.');
  std::string_view part = path.substr(0, dot);
  const std::string_view rest = dot == std::string_view::npos ? "" : path.substr(dot + 1);
  const bool each = part.ends_with("[]");
  if (each) part.remove_suffix(2);

  const std::string name = where.empty() ? std::string(part) : where + "." + std::string(part);
  if (!node.is_object())
    return engine::Error{(where.empty() ? "the answer" : where) + " is not an object"};
  const auto it = node.find(part);
  if (it == node.end() || it->is_null()) return engine::Error{name + " is missing"};
  if (!each) {
    if (rest.empty()) {
      if (Fits(*it, type)) return {};
      return engine::Error{name + " is not " + TypeName(type)};
    }
    return Check(*it, rest, type, name);
  }
  if (!it->is_array()) return engine::Error{name + " is not an array"};
  // An empty array passes, whatever the rest of the path asks for, as there is no element to fail.
  for (size_t i = 0; i < it->size(); ++i) {
    const json& element = (*it)[i];
    const std::string at = name + "[" + std::to_string(i) + "]";
    if (rest.empty()) {
      if (element.is_null()) return engine::Error{at + " is missing"};
      if (!Fits(element, type)) return engine::Error{at + " is not " + TypeName(type)};
    } else if (engine::Status s = Check(element, rest, type, at); !s) {
      return s;
    }
  }
  return {};
}

enum class Stage { kUsable, kNoAnswer, kRefused, kMalformed };

// Reads the envelope and the shape; `stage` tells a refusal from a malformed answer.
engine::Result<json> Read(int resultCode, const std::optional<std::string>& result,
                          AnswerShape shape, bool needsOk, Stage& stage) {
  stage = Stage::kNoAnswer;
  if (resultCode != 200 || !result || result->empty()) return engine::Error{"no answer"};
  // From here every early return counts as malformed unless it first sets another stage.
  stage = Stage::kMalformed;
  // With exceptions turned off, a text that does not parse yields a discarded value, tested next.
  json doc = json::parse(*result, nullptr, false);
  if (doc.is_discarded()) return engine::Error{"not JSON"};
  if (!doc.is_object()) return engine::Error{"not a JSON object"};
  const auto envelope = doc.find("requestStatus");
  if (envelope == doc.end() || !envelope->is_object()) {
    // No status at all is a refusal by the rules of the envelope; any other kind is not one.
    if (envelope == doc.end() && needsOk) {
      stage = Stage::kRefused;
      return engine::Error{"refused: no requestStatus"};
    }
    return engine::Error{"requestStatus is not an object"};
  }
  if (needsOk) {
    const auto status = envelope->find("status");
    if (status == envelope->end()) {
      stage = Stage::kRefused;
      return engine::Error{"refused: no status"};
    }
    // A status that is absent or a string other than "OK" is a refusal; one of another type is
    // malformed and gets logged.
    if (!status->is_string()) return engine::Error{"requestStatus.status is not a string"};
    if (status->get_ref<const std::string&>() != "OK") {
      stage = Stage::kRefused;
      return engine::Error{"refused: " + status->get<std::string>()};
    }
  }
  // The shape is checked after the status, so a refusal that lacks the handler's members is still
  // reported as a refusal.
  if (engine::Status s = CheckShape(doc, shape); !s) return engine::Error{s.error()};
  stage = Stage::kUsable;
  return doc;
}

engine::Result<json> Logged(std::string_view action, engine::Result<json> read, Stage stage) {
  if (stage == Stage::kMalformed) {
    engine::log::Warn("answer to {} not used: {}", action, read.error());
  }
  return read;
}

}  // namespace

engine::Status CheckShape(const json& doc, AnswerShape shape) {
  for (const AnswerField& field : shape) {
    if (engine::Status s = Check(doc, field.path, field.type, ""); !s) return s;
  }
  return {};
}

engine::Result<json> CheckedAnswer(std::string_view action, int resultCode,
                                   const std::optional<std::string>& result, AnswerShape shape) {
  Stage stage = Stage::kNoAnswer;
  engine::Result<json> read = Read(resultCode, result, shape, true, stage);
  return Logged(action, std::move(read), stage);
}

engine::Result<json> CheckedAnswerOfAnyStatus(std::string_view action, int resultCode,
                                              const std::optional<std::string>& result,
                                              AnswerShape shape) {
  Stage stage = Stage::kNoAnswer;
  // With needsOk false the status member is not looked at: an empty "requestStatus" object is
  // enough, and a missing one counts as malformed, not refused.
  engine::Result<json> read = Read(resultCode, result, shape, false, stage);
  return Logged(action, std::move(read), stage);
}

}  // namespace services
