#pragma once
// Media fetches of the server client: bytes and pictures by address, with progress. Remote
// pictures are kept as PNG files in a local cache.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "engine/render/resources.h"
#include "engine/scene/world.h"

namespace online {

using OnBytes = std::function<void(const std::optional<std::string>& bytes)>;
using OnPicture = std::function<void(engine::PictureId picture)>;  // kNoPicture on failure
using OnProgress = std::function<void(float progress)>;

// Where remote pictures are cached (the data folder's "images" in the game).
void SetImageCacheFolder(std::filesystem::path folder);
// The cache file of an address: a name derived from the address alone.
std::filesystem::path ImageCachePath(const std::string& uri);

// GET of `uri` without a time-out; progress every 0.2 s of real time.
engine::Sequence DownloadBytes(engine::World* world, std::string uri, OnBytes onResult,
                               OnProgress onProgress);
// A picture by address (remote) or file path (local); progress every 0.05 s for remote
// addresses, every frame for local files.
engine::Sequence GetTexture(engine::World* world, std::string uri, OnPicture onResult,
                            OnProgress onProgress, bool isRemoteUri);
// As GetTexture; remote fetches first wait a random 0 to 1 s so many do not start at once.
engine::Sequence GetSprite(engine::World* world, std::string uri, OnPicture onResult,
                           OnProgress onProgress, bool isRemoteUri);

}  // namespace online
