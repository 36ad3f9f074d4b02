/*
 * Formats one frame's timings as a JSON line, reduces many frames' values to percentile figures,
 * and averages a window of frames into overlay text. FrameStatsFile::Open creates the object that
 * owns the FILE, and each Write sends one FrameStatsJson line to it. FrameOverlay::Add keeps its
 * own running sums, independent of the file.
 */
#include "engine/core/frame_stats.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace engine {

std::string FrameStatsJson(const FrameStats& s) {
  if (s.since_start_ms > 0) {
    FrameStats rest = s;
    rest.since_start_ms = 0;
    std::string line = FrameStatsJson(rest);
    // Drops the closing brace so the extra field can follow; zeroing the field in the copy ended
    // the recursion after one level.
    line.pop_back();
    return line + fmt::format(R"(,"since_start_ms":{:.3f}}})", s.since_start_ms);
  }
  return fmt::format(
      R"({{"frame":{},"logic_ms":{:.3f},"draw_ms":{:.3f},"present_ms":{:.3f},"store_ms":{:.3f},)"
      R"("busy_ms":{:.3f},"textures":{},"texts":{}}})",
      s.frame, s.logic_ms, s.draw_ms, s.present_ms, s.store_ms, s.BusyMs(), s.textures, s.texts);
}

Result<std::unique_ptr<FrameStatsFile>> FrameStatsFile::Open(const std::filesystem::path& file,
                                                             bool append) {
  std::FILE* f = std::fopen(file.c_str(), append ? "ab" : "wb");
  if (f == nullptr) {
    return Error{"cannot write frame statistics to " + file.string() + ": " + std::strerror(errno)};
  }
  return std::unique_ptr<FrameStatsFile>(new FrameStatsFile(f));
}

FrameStatsFile::~FrameStatsFile() {
  std::fclose(f_);
}

void FrameStatsFile::Write(const FrameStats& s) {
  std::string line = FrameStatsJson(s);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), f_);
}

PhaseFigures Summarise(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  // Nearest rank: the smallest value with at least p of the frames at or below it.
  auto rank = [&](double p) {
    // The 1e-9 keeps a product a hair above a whole number from going up a rank. For 30 values,
    // p50 gives k = 15, the element at index 14; p99 gives 29.7, so k = 30, the largest.
    auto k = static_cast<size_t>(std::ceil(p * static_cast<double>(values.size()) - 1e-9));
    return values[std::clamp<size_t>(k, 1, values.size()) - 1];
  };
  return {rank(0.50), rank(0.99), values.back()};
}

void FrameOverlay::Add(const FrameStats& s) {
  ++frames_;
  busy_sum_ += s.BusyMs();
  busy_max_ = std::max(busy_max_, s.BusyMs());
  logic_sum_ += s.logic_ms;
  draw_sum_ += s.draw_ms;
  store_sum_ += s.store_ms;
  textures_ += s.textures;
  texts_ += s.texts;
  if (frames_ < kWindow) return;
  const double n = frames_;
  text_ = fmt::format(
      "frame {:.1f} ms, worst {:.1f}\nlogic {:.1f}  draw {:.1f}  store {:.1f}\n"
      "made {} tex, {} text",
      busy_sum_ / n, busy_max_, logic_sum_ / n, draw_sum_ / n, store_sum_ / n, textures_, texts_);
  frames_ = 0;
  busy_sum_ = busy_max_ = logic_sum_ = draw_sum_ = store_sum_ = 0;
  textures_ = texts_ = 0;
}

}  // namespace engine
