#pragma once
// Rasters of SVG pictures by size: made once, kept on disk in a folder of the data folder, and
// made ahead of need on a worker thread so a screen's first frame only uploads them.
// A raster file is named by the picture, a hash of its SVG bytes and its size: an edited SVG
// gets new files and its old ones are deleted. A file that fails its checks (short, wrong
// size, wrong checksum) is ignored and made again.
//
// Sections: the cache (Get, Prefetch), the worker, raster files.

#include <SDL.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>

#include "engine/ui/image.h"

namespace engine {

class Resources;

struct SurfaceDeleter {
  void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
using SurfacePtr = std::unique_ptr<SDL_Surface, SurfaceDeleter>;

class RasterCache {
 public:
  // `folder` empty: rasters live in memory only, as long as someone holds them.
  RasterCache(const Resources* resources, std::filesystem::path folder);
  ~RasterCache();
  RasterCache(const RasterCache&) = delete;
  RasterCache& operator=(const RasterCache&) = delete;

  // The SVG picture at w x h pixels: made ahead, read from disk, or rasterised now (and saved).
  // Null when the picture cannot be rasterised.
  SurfacePtr Get(PictureId picture, int w, int h);
  // Asks the worker to have the picture at w x h ready, unless it is on disk or asked for.
  void Prefetch(PictureId picture, int w, int h);
  // The worker has the picture at w x h queued or under way: Get would wait for it.
  bool Pending(PictureId picture, int w, int h) const;
  // The worker has the picture at w x h made and held: Get hands it over at once.
  bool Ready(PictureId picture, int w, int h) const;
  // The picture at w x h was made before, in this run, and kept on disk: Get reads it back
  // without rasterising (unless its file went bad meanwhile).
  bool OnDisk(PictureId picture, int w, int h) const;

  // Rasterisations this cache made, on either thread (reads from disk do not count).
  int Rasterised() const;
  // Raster files read back from disk.
  int ReadFromDisk() const;
  // Blocks until the worker has nothing queued or running; for tests and the bench.
  void WaitIdle();
  const std::filesystem::path& Folder() const { return folder_; }
  // The raster file of picture bytes `svg` under `key` at w x h.
  static std::filesystem::path FileFor(const std::filesystem::path& folder, const std::string& key,
                                       const std::string& svg, int w, int h);

 private:
  using Key = std::tuple<PictureId, int, int>;
  enum class State { Queued, Running, Ready, Failed };
  struct Job {
    State state = State::Queued;
    std::string key;  // the picture's "Folder/stem"
    std::shared_ptr<const std::string> svg;
    SurfacePtr surface;  // when Ready
  };

  void Work();
  // Rasterises (no lock held), counting it.
  SurfacePtr Rasterise(const std::string& svg, int w, int h);
  std::shared_ptr<const std::string> SvgOf(PictureId picture);
  void Save(const std::string& key, const std::string& svg, const SDL_Surface& s);
  SurfacePtr Load(const std::string& key, const std::string& svg, int w, int h);

  const Resources* resources_;
  std::filesystem::path folder_;
  std::map<PictureId, std::shared_ptr<const std::string>> svgs_;  // the main thread's only

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<Key, Job> jobs_;
  std::deque<Key> queue_;
  std::set<Key> settled_;  // asked for already: made, queued or handed out
  size_t ready_bytes_ = 0;
  bool stop_ = false;
  int rasterised_ = 0;
  int read_ = 0;
  std::thread worker_;
};

}  // namespace engine
