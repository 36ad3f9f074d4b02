// What a request may hold, checked before anything is stored: each field against its
// declaration in the action table, every text as UTF-8, and how deep a JSON text nests.
//
//   Text       IsUtf8, NestsWithin
//   Numbers    whole and decimal numbers within their bounds
//   Fields     CheckFields, ParseJson

#include <charconv>
#include <cmath>
#include <system_error>

#include "engine/core/charconv.h"
#include "server/actions.h"

namespace server::actions {
namespace {

using nlohmann::json;

// Undeclared fields are still taken (a newer game may send one more), but only as short text:
// a field name of the game's is a few words, a value it sends unannounced a short string.
constexpr std::size_t kUndeclaredNameBytes = 64;
constexpr std::size_t kUndeclaredValueBytes = 4096;

bool WholeWithin(std::string_view text, std::int64_t min, std::int64_t max) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [stop, ec] = std::from_chars(text.data(), end, value);
  return !text.empty() && ec == std::errc() && stop == end && value >= min && value <= max;
}

bool DecimalWithin(std::string_view text, std::int64_t min, std::int64_t max) {
  double value = 0;
  const char* end = text.data() + text.size();
  auto [stop, ec] = engine::FromChars(text.data(), end, value, std::chars_format::fixed);
  return !text.empty() && ec == std::errc() && stop == end && std::isfinite(value) &&
         value >= static_cast<double>(min) && value <= static_cast<double>(max);
}

bool Takes(const Field& field, std::string_view value) {
  switch (field.kind) {
    case FieldKind::kWhole: return WholeWithin(value, field.min, field.max);
    case FieldKind::kDecimal: return DecimalWithin(value, field.min, field.max);
    case FieldKind::kText:
      return value.size() <= static_cast<std::size_t>(field.max) && IsUtf8(value);
    case FieldKind::kJson: return IsUtf8(value) && NestsWithin(value, kMaxJsonDepth);
  }
  return false;
}

const Field* Declared(std::span<const Field> fields, std::string_view name) {
  for (const Field& f : fields) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

}  // namespace

bool IsUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char lead = *p;
    if (lead < 0x80) {
      ++p;
      continue;
    }
    // The length of the sequence and the range its second byte must fall in: this refuses
    // overlong forms, the surrogate halves and anything above U+10FFFF.
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end - p) < length) return false;
    if (p[1] < low || p[1] > high) return false;
    for (std::size_t i = 2; i < length; ++i) {
      if (p[i] < 0x80 || p[i] > 0xBF) return false;
    }
    p += length;
  }
  return true;
}

bool NestsWithin(std::string_view text, int max_depth) {
  // Brackets inside strings do not count; for text that parses, this is the parser's depth.
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > max_depth) return false;
        break;
      case ']':
      case '}': --depth; break;
      default: break;
    }
  }
  return true;
}

json ParseJson(std::string_view text) {
  // Checked before the parse: writing the document out again recurses once per level.
  if (!NestsWithin(text, kMaxJsonDepth)) return json(json::value_t::discarded);
  return json::parse(text, nullptr, false);
}

std::optional<std::string> CheckFields(const Action& action, const Fields& fields) {
  for (const auto& [name, value] : fields) {
    const Field* field = Declared(action.fields, name);
    if (!field) field = Declared(CommonFields(), name);
    if (field) {
      if (!Takes(*field, value)) return "Bad field: " + name;
      continue;
    }
    if (name.size() > kUndeclaredNameBytes || !IsUtf8(name)) return std::string("Bad field name");
    if (value.size() > kUndeclaredValueBytes || !IsUtf8(value)) return "Bad field: " + name;
  }
  return std::nullopt;
}

}  // namespace server::actions
