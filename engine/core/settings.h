#pragma once
// Tunable settings as text, in three layers: defaults from assets/settings.json, then
// VEXMOOR_* environment variables, then command-line overrides. The environment name of key
// "net.base-url" is VEXMOOR_NET_BASE_URL (upper case, '.' and '-' become '_').

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "engine/core/result.h"

namespace engine {

class Settings {
 public:
  // Reads a flat JSON object of strings, numbers and bools, replacing earlier defaults.
  Status LoadDefaults(const std::filesystem::path& json_file);

  // Takes a snapshot of the VEXMOOR_* variables in `envp` (a null-terminated "NAME=value"
  // list), or of the process environment when null. Later calls replace the snapshot.
  void ApplyEnvironment(const char* const* envp = nullptr);

  // Command-line override; beats every other layer.
  void Set(const std::string& key, std::string value);

  bool Has(const std::string& key) const;
  std::string GetString(const std::string& key, const std::string& fallback = "") const;
  // Typed getters give the fallback for a missing key or text that does not parse in full.
  int GetInt(const std::string& key, int fallback = 0) const;
  double GetDouble(const std::string& key, double fallback = 0.0) const;
  // "1", "true", "yes", "on" and "0", "false", "no", "off", in any case.
  bool GetBool(const std::string& key, bool fallback = false) const;

  static std::string EnvironmentName(std::string_view key);

 private:
  const std::string* Find(const std::string& key) const;

  std::map<std::string, std::string> defaults_;
  std::map<std::string, std::string> environment_;  // by variable name
  std::map<std::string, std::string> overrides_;
};

}  // namespace engine
