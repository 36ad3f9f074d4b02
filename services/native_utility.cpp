#include "services/native_utility.h"

#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#endif

#include <cstdint>

#include "engine/core/log.h"
#include "engine/core/settings.h"
#include "services/game_context.h"

#ifndef __EMSCRIPTEN__
extern char** environ;
#endif

namespace services {

namespace {

#ifdef __EMSCRIPTEN__
// In the browser the page opens the address in a new tab (only web addresses reach here).
EM_JS(int, OpenInPage, (const char* url),
      { return window.open(UTF8ToString(url), "_blank") ? 1 : 0; });

bool SystemOpener(const std::string& url) {
  return OpenInPage(url.c_str()) != 0;
}
#else
bool SystemOpener(const std::string& url) {
  // xdg-open detaches the browser itself; it is reaped here so no zombie is left behind.
  std::string prog = "xdg-open";
  char* argv[] = {prog.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, prog.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
#endif
}  // namespace

namespace {
struct DeviceLinks {
  std::string play_store;
  std::string app_store;
  std::function<bool(const std::string&)> opener = SystemOpener;
  bool ios = false;
};
DeviceLinks& Links() {
  return State<DeviceLinks>();
}
}  // namespace

std::string& UrlHandler::PlaySoreUrl() {
  return Links().play_store;
}
std::string& UrlHandler::AppSoreUrl() {
  return Links().app_store;
}
std::function<bool(const std::string&)>& UrlHandler::opener() {
  return Links().opener;
}

int NativeUtility::VersionCode() {
  // A long version code keeps only its low 32 bits.
  return static_cast<int>(static_cast<std::int64_t>(VEXMOOR_VERSION_CODE) & 0xffffffff);
}

bool NativeUtility::IsIos() {
  return Links().ios;
}

void NativeUtility::HapticFailure() {
  engine::log::Info("haptic feedback: failure");
}

void UrlHandler::Configure(const engine::Settings& s) {
  PlaySoreUrl() = s.GetString("store_url", "");
  AppSoreUrl() = s.GetString("app_store_url", "");
  Links().ios = s.GetString("platform", "android") == "ios";
}

bool UrlHandler::Open(const std::string& url) {
  if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) {
    engine::log::Warn("not opening {}: only web addresses are opened", url);
    return false;
  }
  engine::log::Info("opening {}", url);
  return opener() ? opener()(url) : false;
}

}  // namespace services
