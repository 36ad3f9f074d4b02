#include "services/native_utility.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdint>

#include "engine/core/log.h"
#include "engine/core/settings.h"

extern char** environ;

namespace services {

namespace {
bool g_ios = false;

bool SpawnOpener(const std::string& url) {
  // xdg-open detaches the browser itself; it is reaped here so no zombie is left behind.
  std::string prog = "xdg-open";
  char* argv[] = {prog.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, prog.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
}  // namespace

std::string UrlHandler::PlaySoreUrl;
std::string UrlHandler::AppSoreUrl;
std::function<bool(const std::string&)> UrlHandler::opener = SpawnOpener;

int NativeUtility::VersionCode() {
  // A long version code keeps only its low 32 bits.
  return static_cast<int>(static_cast<std::int64_t>(VEXMOOR_VERSION_CODE) & 0xffffffff);
}

bool NativeUtility::IsIos() {
  return g_ios;
}

void UrlHandler::Configure(const engine::Settings& s) {
  PlaySoreUrl = s.GetString("store_url", "");
  AppSoreUrl = s.GetString("app_store_url", "");
  g_ios = s.GetString("platform", "android") == "ios";
}

bool UrlHandler::Open(const std::string& url) {
  if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) {
    engine::log::Warn("not opening {}: only web addresses are opened", url);
    return false;
  }
  engine::log::Info("opening {}", url);
  return opener ? opener(url) : false;
}

}  // namespace services
