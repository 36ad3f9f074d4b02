#include "online/media.h"

#include <SDL.h>
#include <SDL_image.h>

#include <cstdio>
#include <memory>
#include <random>

#include "engine/core/log.h"
#include "engine/io/files.h"
#include "engine/net/http.h"
#include "services/date_utility.h"

namespace online {

using namespace engine;
namespace fs = std::filesystem;

namespace {

fs::path& CacheFolder() {
  static fs::path folder = fs::temp_directory_path() / "vexmoor_images";
  return folder;
}

struct Fetch {
  bool done = false;
  HttpResponse response;
  uint64_t now = 0, total = 0;
};

// Pictures for the game are icons and avatars of some hundred KB; 16 MiB still takes a
// 2000 x 2000 picture stored without any compression.
constexpr uint64_t kPictureMaxBytes = 16ull << 20;

// A picture cut off part way is not one, whatever the status said.
bool Ok(const HttpResponse& r) {
  return r.Complete() && r.status >= 200 && r.status < 300;
}

// Sends a GET and waits for it, reporting progress at `interval` seconds (0: every frame).
Sequence Get(World* world, std::string uri, double interval, Fetch* fetch, OnProgress onProgress) {
  HttpClient* http = world->GetServices().http;
  if (http == nullptr) {
    fetch->done = true;
    co_return;
  }
  HttpRequest req;
  req.url = uri;
  req.timeout_seconds = 0;  // media fetches take as long as they take
  req.max_body_bytes = kPictureMaxBytes;
  auto shared = std::make_shared<Fetch*>(fetch);
  // The owner going away ends this sequence; the transfer must not outlive it.
  struct CancelGuard {
    HttpClient* http;
    const Fetch* fetch;
    HttpClient::RequestId id = 0;
    CancelGuard(HttpClient* h, const Fetch* f) : http(h), fetch(f) {}
    CancelGuard(const CancelGuard&) = delete;
    CancelGuard& operator=(const CancelGuard&) = delete;
    ~CancelGuard() {
      if (!fetch->done) http->Cancel(id);
    }
  } guard(http, fetch);
  guard.id = http->Send(
      req,
      [shared](const HttpResponse& r) {
        (*shared)->response = r;
        (*shared)->done = true;
      },
      [shared](uint64_t now, uint64_t total) {
        (*shared)->now = now;
        (*shared)->total = total;
      });
  while (!fetch->done) {
    if (interval > 0) {
      co_await WaitSeconds(interval);
    } else {
      co_await NextFrame();
    }
    if (onProgress && !fetch->done) {
      onProgress(fetch->total > 0
                     ? static_cast<float>(fetch->now) / static_cast<float>(fetch->total)
                     : 0.0f);
    }
  }
}

// Decodes to check the bytes are a picture, and writes them as PNG to `file`.
bool StoreAsPng(const std::string& bytes, const fs::path& file) {
  SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
  SDL_Surface* s = IMG_Load_RW(rw, 1);
  if (s == nullptr) return false;
  if (Status st = EnsureFolder(file.parent_path()); !st) {
    SDL_FreeSurface(s);
    return false;
  }
  fs::path part = file;
  part += ".part";
  bool ok = IMG_SavePNG(s, part.c_str()) == 0;
  SDL_FreeSurface(s);
  std::error_code ec;
  if (ok) fs::rename(part, file, ec);
  if (!ok || ec) fs::remove(part, ec);
  return ok && !ec;
}

}  // namespace

void SetImageCacheFolder(fs::path folder) {
  CacheFolder() = std::move(folder);
}

fs::path ImageCachePath(const std::string& uri) {
  // FNV-1a over the address: stable across runs, and only hex digits reach the file system.
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : uri) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char name[32];
  std::snprintf(name, sizeof name, "%016llx.png", static_cast<unsigned long long>(h));
  return CacheFolder() / name;
}

Sequence DownloadBytes(World* world, std::string uri, OnBytes onResult, OnProgress onProgress) {
  Fetch fetch;
  co_await Get(world, uri, 0.2, &fetch, onProgress);
  std::optional<std::string> bytes;
  if (Ok(fetch.response)) bytes = std::move(fetch.response.body);
  if (onResult) onResult(bytes);
}

Sequence GetTexture(World* world, std::string uri, OnPicture onResult, OnProgress onProgress,
                    bool isRemoteUri) {
  Resources* res = world->GetServices().resources;
  PictureId picture = kNoPicture;
  if (isRemoteUri) {
    Fetch fetch;
    co_await Get(world, uri, 0.05, &fetch, onProgress);
    const fs::path file = ImageCachePath(uri);
    if (Ok(fetch.response) && res != nullptr && StoreAsPng(fetch.response.body, file)) {
      picture = res->AddFile(file, "Remote/" + file.stem().string());
    } else {
      log::Debug("no picture from {}", uri);
    }
  } else {
    co_await NextFrame();
    if (onProgress) onProgress(1.0f);
    std::error_code ec;
    if (res != nullptr && fs::is_regular_file(uri, ec)) picture = res->AddFile(uri, "Local/" + uri);
  }
  if (onResult) onResult(picture);
}

Sequence GetSprite(World* world, std::string uri, OnPicture onResult, OnProgress onProgress,
                   bool isRemoteUri) {
  if (isRemoteUri) {
    co_await WaitSeconds(std::uniform_real_distribution<double>(0, 1)(services::Utility::Random()));
  }
  co_await GetTexture(world, std::move(uri), std::move(onResult), std::move(onProgress),
                      isRemoteUri);
}

}  // namespace online
