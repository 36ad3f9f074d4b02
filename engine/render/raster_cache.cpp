/*
 * Turns SVG pictures into pixel surfaces of a given size and keeps them as checked files when
 * there is a folder. Prefetch() queues a size for one worker thread, which leaves its result in
 * jobs_; Get() takes it from there, or else reads the file or rasterises on the calling thread.
 * mutex_ guards the jobs, the queue and the counters, and is released during rasterising and file
 * work. svgs_ has no lock, so Get() and Prefetch() belong to the main thread.
 */
#include "engine/render/raster_cache.h"

#include <SDL_image.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <system_error>

#include "engine/core/log.h"
#include "engine/render/resources.h"

#ifdef __linux__
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace engine {

namespace fs = std::filesystem;

namespace {

#ifdef __EMSCRIPTEN__
constexpr bool kWorker = false;  // the page has no threads: pictures are made when drawn
#else
constexpr bool kWorker = true;
#endif

// Rasters made ahead wait in memory up to this much; past it they wait on disk only.
constexpr size_t kReadyBudget = size_t{96} << 20;

constexpr char kMagic[8] = {'V', 'X', 'R', 'A', 'S', 'T', 'R', '1'};
// Goes to disk just as it lies in memory, 40 bytes, so a change to the fields or their order needs
// a new kMagic, or old files could be misread.
struct FileHeader {
  char magic[8];
  uint32_t width, height, format, reserved;
  uint64_t svg_hash, pixel_hash;
};

// The result is part of each raster's file name, so changing a constant here means existing files
// are no longer found.
uint64_t Fnv(const char* p, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(p[i])) * 1099511628211ull;
  return h;
}

// A fast word-wise checksum: a raster file is megabytes, read on the frame that needs it.
uint64_t PixelHash(const SDL_Surface& s) {
  uint64_t h = 0x9e3779b97f4a7c15ull;
  // Only the pixel bytes count, not the padding up to pitch, so the same picture in a surface with
  // another pitch hashes alike. With w = 3 a row is 12 bytes: one 8-byte word, then four single
  // bytes.
  const size_t row = static_cast<size_t>(s.w) * 4;
  for (int y = 0; y < s.h; ++y) {
    const auto* p = static_cast<const unsigned char*>(s.pixels) + static_cast<size_t>(y) * s.pitch;
    size_t i = 0;
    for (; i + 8 <= row; i += 8) {
      uint64_t v;
      std::memcpy(&v, p + i, 8);
      h = (h ^ v) * 0xff51afd7ed558ccdull;
      h ^= h >> 29;
    }
    for (; i < row; ++i) h = (h ^ p[i]) * 1099511628211ull;
  }
  return h;
}

// Whatever is not an ASCII letter or digit becomes _, so the - stands only at the end. "Cards/ace"
// gives Cards_ace-, which does not match the files of "Cards/ace-2", Cards_ace_2-. Save() relies
// on this when it deletes.
std::string FilePrefix(const std::string& key) {
  std::string out = key;
  for (char& c : out) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!ok) c = '_';
  }
  return out + "-";
}

}  // namespace

RasterCache::RasterCache(const Resources* resources, fs::path folder)
    : resources_(resources), folder_(std::move(folder)) {}

// Drops the queued jobs but waits for one under way. stop_ is set under the lock so the worker
// cannot miss the wake-up between testing it and going to sleep.
RasterCache::~RasterCache() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
}

fs::path RasterCache::FileFor(const fs::path& folder, const std::string& key,
                              const std::string& svg, int w, int h) {
  return folder /
         fmt::format("{}{:016x}-{}x{}.raster", FilePrefix(key), Fnv(svg.data(), svg.size()), w, h);
}

// Null for a picture that is not an SVG. The shared pointer keeps the bytes alive for a job for as
// long as the worker uses them.
std::shared_ptr<const std::string> RasterCache::SvgOf(PictureId picture) {
  if (resources_ == nullptr || !resources_->IsSvg(picture)) return nullptr;
  auto& slot = svgs_[picture];
  // Copied once: the worker reads it while the resources may grow.
  if (slot == nullptr)
    slot = std::make_shared<const std::string>(resources_->PictureBytes(picture));
  return slot;
}

// Must be called without mutex_ held, since it locks it for the count. Failed attempts are counted
// too.
SurfacePtr RasterCache::Rasterise(const std::string& svg, int w, int h) {
  SDL_RWops* rw = SDL_RWFromConstMem(svg.data(), static_cast<int>(svg.size()));
  SurfacePtr s(IMG_LoadSizedSVG_RW(rw, w, h));
  SDL_RWclose(rw);
  {
    std::lock_guard lock(mutex_);
    ++rasterised_;
  }
  return s;
}

// Tries the worker's result, then the file, then rasterises here. The surface passes to the caller
// and the cache keeps none, so a second Get() for the same size reads the file or rasterises
// again.
SurfacePtr RasterCache::Get(PictureId picture, int w, int h) {
  std::shared_ptr<const std::string> svg = SvgOf(picture);
  if (svg == nullptr) return nullptr;
  const Key k{picture, w, h};
  {
    std::unique_lock lock(mutex_);
    // Marks the size as asked for, so a later Prefetch() of it does nothing.
    settled_.insert(k);
    if (auto it = jobs_.find(k); it != jobs_.end()) {
      if (it->second.state == State::Queued) {
        // Not started: quicker to make it here than to wait for the jobs ahead of it.
        std::erase(queue_, k);
        jobs_.erase(it);
      } else {
        // The iterator survives the wait: inserting into a map does not disturb it, and the worker
        // never erases jobs.
        changed_.wait(lock, [&] { return it->second.state != State::Running; });
        SurfacePtr ready = std::move(it->second.surface);
        // Takes off exactly what Work() added for this surface; a job without one added nothing.
        if (ready != nullptr) ready_bytes_ -= static_cast<size_t>(ready->pitch) * ready->h;
        jobs_.erase(it);
        if (ready != nullptr) return ready;
      }
    }
  }
  const std::string key(resources_->PictureKey(picture));
  if (!folder_.empty()) {
    if (SurfacePtr s = Load(key, *svg, w, h)) return s;
  }
  SurfacePtr s = Rasterise(*svg, w, h);
  if (s != nullptr && !folder_.empty()) Save(key, *svg, *s);
  return s;
}

bool RasterCache::Pending(PictureId picture, int w, int h) const {
  std::lock_guard lock(mutex_);
  auto it = jobs_.find(Key{picture, w, h});
  return it != jobs_.end() &&
         (it->second.state == State::Queued || it->second.state == State::Running);
}

bool RasterCache::OnDisk(PictureId picture, int w, int h) const {
  if (folder_.empty()) return false;
  std::lock_guard lock(mutex_);
  const Key k{picture, w, h};
  return settled_.contains(k) && !jobs_.contains(k);
}

bool RasterCache::Ready(PictureId picture, int w, int h) const {
  std::lock_guard lock(mutex_);
  auto it = jobs_.find(Key{picture, w, h});
  // A job that ended without a surface is in state Ready too, hence the second test.
  return it != jobs_.end() && it->second.state == State::Ready && it->second.surface != nullptr;
}

// Queues a size at most once in the life of the cache, since settled_ is never emptied. The first
// call that gets this far starts the worker.
void RasterCache::Prefetch(PictureId picture, int w, int h) {
  if (!kWorker) return;
  const Key k{picture, w, h};
  {
    std::lock_guard lock(mutex_);
    if (settled_.contains(k)) return;
  }
  std::shared_ptr<const std::string> svg = SvgOf(picture);
  if (svg == nullptr) return;
  {
    std::lock_guard lock(mutex_);
    settled_.insert(k);
    Job& job = jobs_[k];
    job.key = resources_->PictureKey(picture);
    job.svg = std::move(svg);
    // Biggest first: those would stall a frame the longest.
    auto area = [](const Key& a) { return int64_t{std::get<1>(a)} * std::get<2>(a); };
    // upper_bound keeps equal areas in order of arrival: with 9000, 4000 and 1000 queued, a new
    // 4000 goes third. The areas are 64-bit because w * h can overflow an int.
    queue_.insert(std::upper_bound(queue_.begin(), queue_.end(), k,
                                   [&](const Key& a, const Key& b) { return area(a) > area(b); }),
                  k);
    if (!worker_.joinable()) worker_ = std::thread([this] { Work(); });
  }
  changed_.notify_all();
}

void RasterCache::Work() {
#ifdef __linux__
  // Only the CPU the frames leave idle: the main thread must not wait behind us.
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
#endif
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (stop_) return;
    const Key k = queue_.front();
    queue_.pop_front();
    Job& job = jobs_.at(k);  // map nodes stay put while other jobs come and go
    // While the state is Running, Get() waits instead of erasing the job, so the reference is
    // still good after the unlocked stretch below.
    job.state = State::Running;
    const std::string key = job.key;
    const std::shared_ptr<const std::string> svg = job.svg;
    // Tested before the raster is made, so the total can pass the budget by one. At 1920x1080
    // without padding, 12 rasters are 99,532,800 bytes, under the 100,663,296 allowed, and a 13th
    // is still kept. Without a folder all are kept, as there is no file to fall back on.
    const bool keep = folder_.empty() || ready_bytes_ < kReadyBudget;
    lock.unlock();
    const auto [picture, w, h] = k;
    (void)picture;
    SurfacePtr s;
    bool on_disk = false;
    if (!folder_.empty()) {
      std::error_code ec;
      on_disk = fs::exists(FileFor(folder_, key, *svg, w, h), ec);
      if (on_disk && keep) s = Load(key, *svg, w, h);
    }
    // Runs when there is no file or Load() rejected it. Over the budget an existing file is
    // enough, and nothing is made.
    if (s == nullptr && !(on_disk && !keep)) {
      s = Rasterise(*svg, w, h);
      if (s != nullptr && !folder_.empty()) Save(key, *svg, *s);
    }
    lock.lock();
    if (s != nullptr && (keep || folder_.empty())) {
      ready_bytes_ += static_cast<size_t>(s->pitch) * s->h;
      job.surface = std::move(s);
      job.state = State::Ready;
    } else {
      // Over the budget (or it failed): Get reads the file, or tries again itself.
      job.state = State::Ready;
    }
    lock.unlock();
    // Wakes everyone, because the worker, Get() and WaitIdle() share this condition variable but
    // wait for different things.
    changed_.notify_all();
    lock.lock();
  }
}

// Raster files: a header, then the pixels row by row.

void RasterCache::Save(const std::string& key, const std::string& svg, const SDL_Surface& s) {
  // The file format has four bytes per pixel; a surface of another depth is not saved.
  if (s.format->BytesPerPixel != 4) return;
  std::error_code ec;
  fs::create_directories(folder_, ec);
  const fs::path file = FileFor(folder_, key, svg, s.w, s.h);
  // Rasters of an older version of the picture are no use any more.
  const std::string prefix = FilePrefix(key);
  // The 16 hex digits after the prefix are the SVG's hash. Files with another hash are deleted;
  // other sizes of the same SVG stay.
  const std::string hash_part = file.filename().string().substr(prefix.size(), 16);
  for (const auto& de : fs::directory_iterator(folder_, ec)) {
    const std::string name = de.path().filename().string();
    if (name.starts_with(prefix) && name.size() > prefix.size() + 16 &&
        name.compare(prefix.size(), 16, hash_part) != 0) {
      fs::remove(de.path(), ec);
    }
  }
  FileHeader head{};
  std::memcpy(head.magic, kMagic, sizeof kMagic);
  head.width = static_cast<uint32_t>(s.w);
  head.height = static_cast<uint32_t>(s.h);
  head.format = s.format->format;
  head.svg_hash = Fnv(svg.data(), svg.size());
  head.pixel_hash = PixelHash(s);
  // Written aside and renamed, so a reader never sees half a file.
  fs::path tmp = file;
  // The thread's id in the name keeps the main thread and the worker from writing to the same
  // temporary file.
  tmp += fmt::format(".{}.tmp", std::hash<std::thread::id>{}(std::this_thread::get_id()));
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(&head), sizeof head);
    const size_t row = static_cast<size_t>(s.w) * 4;
    // Written by rows to leave out the padding up to pitch, which gives the exact file size that
    // Load() tests for.
    for (int y = 0; y < s.h; ++y) {
      out.write(static_cast<const char*>(s.pixels) + static_cast<size_t>(y) * s.pitch,
                static_cast<std::streamsize>(row));
    }
    if (!out) {
      log::Warn("cannot keep a raster in {}", folder_.string());
      out.close();
      fs::remove(tmp, ec);
      return;
    }
  }
  fs::rename(tmp, file, ec);
  if (ec) fs::remove(tmp, ec);
}

// A missing file gives null quietly, one that fails a check gives null with a warning; Get() and
// Work() then rasterise. It locks mutex_ at the end, so the caller must not hold it.
SurfacePtr RasterCache::Load(const std::string& key, const std::string& svg, int w, int h) {
  const fs::path file = FileFor(folder_, key, svg, w, h);
  std::ifstream in(file, std::ios::binary);
  if (!in) return nullptr;
  FileHeader head{};
  const size_t row = static_cast<size_t>(w) * 4;
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  // The exact length is tested before anything is read: 100x50 needs 40 + 400 * 50 = 20,040 bytes.
  bool ok = !ec && size == sizeof head + row * static_cast<size_t>(h) &&
            in.read(reinterpret_cast<char*>(&head), sizeof head) &&
            std::memcmp(head.magic, kMagic, sizeof kMagic) == 0 &&
            head.width == static_cast<uint32_t>(w) && head.height == static_cast<uint32_t>(h) &&
            head.svg_hash == Fnv(svg.data(), svg.size()) && SDL_BYTESPERPIXEL(head.format) == 4 &&
            !SDL_ISPIXELFORMAT_INDEXED(head.format);
  SurfacePtr s;
  if (ok) {
    s.reset(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, head.format));
    ok = s != nullptr;
  }
  for (int y = 0; ok && y < h; ++y) {
    ok =
        static_cast<bool>(in.read(static_cast<char*>(s->pixels) + static_cast<size_t>(y) * s->pitch,
                                  static_cast<std::streamsize>(row)));
  }
  // Comes last because it needs every row; ok also guarantees that s is set.
  if (ok) ok = PixelHash(*s) == head.pixel_hash;
  if (!ok) {
    log::Warn("raster {} is damaged; making it again", file.filename().string());
    return nullptr;
  }
  std::lock_guard lock(mutex_);
  ++read_;
  return s;
}

int RasterCache::Rasterised() const {
  std::lock_guard lock(mutex_);
  return rasterised_;
}

int RasterCache::ReadFromDisk() const {
  std::lock_guard lock(mutex_);
  return read_;
}

// Finished rasters still held for Get() do not count as work, so this returns while they wait.
void RasterCache::WaitIdle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] {
    if (!queue_.empty()) return false;
    for (const auto& [k, job] : jobs_) {
      if (job.state == State::Running) return false;
    }
    return true;
  });
}

}  // namespace engine
