/*
 * Looks up text settings by key in three maps and converts them to the type asked for.
 * LoadDefaults, ApplyEnvironment and Set each fill one map, in whatever order they are called,
 * because precedence is decided in Find at lookup time. The getters go through Find and parse the
 * text afresh on each call, so a change to a layer shows at the next read.
 */
#include "engine/core/settings.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "engine/core/charconv.h"
#include "engine/io/files.h"
#include "engine/io/json.h"

namespace engine {
namespace {

template <class T>
bool ParseNumber(const std::string& text, T& out) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = FromChars(text.data(), end, out);
  // The whole text must be used up: "12" parses, while "12px" stops with ptr before end and fails.
  return ec == std::errc() && ptr == end && !text.empty();
}

std::string Lower(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative char values.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

std::string Settings::EnvironmentName(std::string_view key) {
  std::string name = "VEXMOOR_";
  for (unsigned char c : key) {
    name += (c == '.' || c == '-') ? '_' : static_cast<char>(std::toupper(c));
  }
  return name;
}

Status Settings::LoadDefaults(const std::filesystem::path& json_file) {
  Result<std::string> text = ReadTextFile(json_file);
  if (!text) return Error{text.error()};
  Result<nlohmann::json> json = ParseJson(*text);
  if (!json) return Error{json_file.string() + ": " + json.error()};
  if (!json->is_object()) return Error{json_file.string() + ": not a JSON object"};

  // Entries gather in a local map, so a bad entry returns an error with defaults_ unchanged.
  std::map<std::string, std::string> loaded;
  for (const auto& [key, value] : json->items()) {
    if (value.is_string()) {
      loaded[key] = value.get<std::string>();
    } else if (value.is_boolean()) {
      loaded[key] = value.get<bool>() ? "true" : "false";
    } else if (value.is_number()) {
      // A JSON 2.0 is kept as "2.0", which GetDouble reads but GetInt answers with its fallback.
      loaded[key] = value.dump();
    } else {
      return Error{json_file.string() + ": '" + key + "' is not a string, number or bool"};
    }
  }
  defaults_ = std::move(loaded);
  return {};
}

void Settings::ApplyEnvironment(const char* const* envp) {
  if (envp == nullptr) envp = environ;
  environment_.clear();
  for (; envp != nullptr && *envp != nullptr; ++envp) {
    std::string_view entry = *envp;
    size_t equals = entry.find('=');
    if (entry.rfind("VEXMOOR_", 0) != 0 || equals == std::string_view::npos) continue;
    // Splits at the first '=', so the value may contain more of them. The prefix stays in the map
    // key, matching what EnvironmentName builds.
    environment_[std::string(entry.substr(0, equals))] = std::string(entry.substr(equals + 1));
  }
}

void Settings::Set(const std::string& key, std::string value) {
  overrides_[key] = std::move(value);
}

const std::string* Settings::Find(const std::string& key) const {
  if (auto it = overrides_.find(key); it != overrides_.end()) return &it->second;
  // Keys that differ only in '.', '-' or letter case share one variable: "a.b" and "a-b" both read
  // VEXMOOR_A_B.
  if (auto it = environment_.find(EnvironmentName(key)); it != environment_.end()) {
    return &it->second;
  }
  if (auto it = defaults_.find(key); it != defaults_.end()) return &it->second;
  return nullptr;
}

bool Settings::Has(const std::string& key) const {
  return Find(key) != nullptr;
}

std::string Settings::GetString(const std::string& key, const std::string& fallback) const {
  const std::string* value = Find(key);
  return value ? *value : fallback;
}

int Settings::GetInt(const std::string& key, int fallback) const {
  const std::string* value = Find(key);
  int parsed = 0;
  // Text that does not parse gives the caller's fallback; lower layers are not tried, so a
  // malformed override still hides a good default.
  return value && ParseNumber(*value, parsed) ? parsed : fallback;
}

double Settings::GetDouble(const std::string& key, double fallback) const {
  const std::string* value = Find(key);
  double parsed = 0;
  return value && ParseNumber(*value, parsed) ? parsed : fallback;
}

bool Settings::GetBool(const std::string& key, bool fallback) const {
  const std::string* value = Find(key);
  if (!value) return fallback;
  std::string text = Lower(*value);
  if (text == "1" || text == "true" || text == "yes" || text == "on") return true;
  if (text == "0" || text == "false" || text == "no" || text == "off") return false;
  return fallback;
}

}  // namespace engine
