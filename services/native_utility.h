#pragma once
// What the game asks of the device directly: its version, the platform level, and the two store
// pages it may send the player to.

#include <functional>
#include <string>

namespace engine {
class Settings;
}

namespace services {

class NativeUtility {
 public:
  // The installed build's version code (from the build; cut to 32 bits like a package's).
  static int VersionCode();
  // The platform's API level; a desktop has none.
  static int SDKInt() { return 0; }
  // "ios" or "android": which store page the game opens (a setting on a desktop).
  static bool IsIos();
  // Haptic feedback of the failure kind (a logged call on a desktop).
  static void HapticFailure();
};

class UrlHandler {
 public:
  // The two store pages of this run (held by the game context).
  static std::string& PlaySoreUrl();
  static std::string& AppSoreUrl();
  // Reads both addresses (and the platform) from the settings, once, at start-up.
  static void Configure(const engine::Settings& settings);
  // Opens an address with the desktop's opener. Only http(s) addresses are handed on, and they
  // go as one argument to the opener, never through a shell.
  static bool Open(const std::string& url);
  // Tests replace the opener; it returns whether the address could be handed over.
  static std::function<bool(const std::string&)>& opener();
};

}  // namespace services
