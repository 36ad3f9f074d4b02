#pragma once
// What one frame cost the main thread, split by phase, and what it made: the engine fills one
// FrameStats per frame. Here too: the JSON line `--frame-stats` writes for each frame, the
// summary figures (p50/p99/max) the bench prints, and the text of the development overlay.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/result.h"

namespace engine {

struct FrameStats {
  uint64_t frame = 0;     // counts from 1 for each engine
  double logic_ms = 0;    // dispatcher, input, updates, fixed steps, sequences, HTTP callbacks
  double draw_ms = 0;     // drawing the tree and the overlay (a screenshot's PNG left out)
  double present_ms = 0;  // handing the picture to the screen
  double store_ms = 0;    // committing the frame's store writes and waiting for their sync
  int textures = 0;       // picture textures made (each one a rasterisation or a decode)
  int texts = 0;          // texts rendered into textures
  // The first frame only: from the process start to this frame shown (0: not measured).
  double since_start_ms = 0;
  // Wall time the main thread spent on the frame, the wait for the next one left out.
  double BusyMs() const { return logic_ms + draw_ms + present_ms + store_ms; }
};

// {"frame":N,"logic_ms":..,"draw_ms":..,"present_ms":..,"store_ms":..,"busy_ms":..,
//  "textures":N,"texts":N}, the first frame with "since_start_ms" too when it was measured
std::string FrameStatsJson(const FrameStats& s);

// One JSON line per frame into a file, buffered, closed with the object.
class FrameStatsFile {
 public:
  // `append` keeps what the file holds: several runs, each starting again at frame 1.
  static Result<std::unique_ptr<FrameStatsFile>> Open(const std::filesystem::path& file,
                                                      bool append);
  ~FrameStatsFile();
  FrameStatsFile(const FrameStatsFile&) = delete;
  FrameStatsFile& operator=(const FrameStatsFile&) = delete;

  void Write(const FrameStats& s);

 private:
  explicit FrameStatsFile(std::FILE* f) : f_(f) {}
  std::FILE* f_;
};

// Nearest-rank percentiles of one phase over many frames.
struct PhaseFigures {
  double p50 = 0, p99 = 0, max = 0;
};
PhaseFigures Summarise(std::vector<double> values);

// The overlay's lines: the figures of the last half second of frames, changed only when a
// window of frames is complete so the text stays readable (and is not re-rendered every frame).
class FrameOverlay {
 public:
  static constexpr int kWindow = 30;

  void Add(const FrameStats& s);
  // Empty until the first window is complete.
  const std::string& Text() const { return text_; }

 private:
  int frames_ = 0;
  double busy_sum_ = 0, busy_max_ = 0, logic_sum_ = 0, draw_sum_ = 0, store_sum_ = 0;
  int textures_ = 0, texts_ = 0;
  std::string text_;
};

}  // namespace engine
