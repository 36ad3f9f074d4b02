#include "engine/render/resources.h"

#include <SDL_image.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "engine/core/log.h"

namespace engine {

namespace fs = std::filesystem;

namespace {
bool ReadAll(const fs::path& p, std::string& out) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return false;
  std::ostringstream ss;
  ss << f.rdbuf();
  out = ss.str();
  return true;
}

float AttrNumber(std::string_view svg, const char* attr) {
  // Matches the first attribute on the <svg ...> element only.
  size_t open = svg.find("<svg");
  if (open == std::string_view::npos) return 0;
  size_t close = svg.find('>', open);
  std::string head(svg.substr(open, close - open));
  std::regex re(std::string("\\s") + attr + "\\s*=\\s*\"\\s*([0-9.]+)");
  std::smatch m;
  if (!std::regex_search(head, m, re)) return 0;
  return std::strtof(m[1].str().c_str(), nullptr);
}
}  // namespace

Vec2 SvgNaturalSize(std::string_view svg) {
  float w = AttrNumber(svg, "width");
  float h = AttrNumber(svg, "height");
  if (w > 0 && h > 0) return {w, h};
  size_t open = svg.find("<svg");
  if (open == std::string_view::npos) return {};
  size_t close = svg.find('>', open);
  std::string head(svg.substr(open, close - open));
  std::regex re("viewBox\\s*=\\s*\"\\s*[-0-9.]+[ ,]+[-0-9.]+[ ,]+([0-9.]+)[ ,]+([0-9.]+)");
  std::smatch m;
  if (!std::regex_search(head, m, re)) return {};
  return {std::strtof(m[1].str().c_str(), nullptr), std::strtof(m[2].str().c_str(), nullptr)};
}

Resources::Resources(fs::path root) : root_(std::move(root)) {}

fs::path Resources::FindRoot(const std::string& configured) {
  if (!configured.empty()) return configured;
  return fs::path(VEXMOOR_SOURCE_DIR) / "assets";
}

Result<std::string> Resources::LoadText(std::string_view name) const {
  // Names come from our own code and data; still, never read outside the assets folder.
  fs::path rel(name);
  for (const auto& part : rel) {
    if (part == "..") return Error{"resource name leaves the assets folder: " + std::string(name)};
  }
  if (rel.is_absolute()) return Error{"absolute resource name: " + std::string(name)};
  for (const char* ext : {"", ".json", ".txt"}) {
    fs::path p = root_ / (std::string(name) + ext);
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) continue;
    std::string text;
    if (ReadAll(p, text)) return text;
  }
  return Error{"no text resource " + std::string(name)};
}

PictureId Resources::Add(const fs::path& file, const std::string& key) {
  Entry e;
  e.key = key;
  e.stem = file.stem().string();
  if (!ReadAll(file, e.bytes)) return kNoPicture;
  std::string ext = file.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
  e.svg = ext == ".svg";
  if (e.svg) {
    e.natural = SvgNaturalSize(e.bytes);
  } else {
    SDL_RWops* rw = SDL_RWFromConstMem(e.bytes.data(), static_cast<int>(e.bytes.size()));
    if (SDL_Surface* s = IMG_Load_RW(rw, 1)) {
      e.natural = {static_cast<float>(s->w), static_cast<float>(s->h)};
      SDL_FreeSurface(s);
    }
  }
  if (e.natural.x <= 0 || e.natural.y <= 0) {
    log::Warn("picture {} has no size; drawn as 100x100", file.string());
    e.natural = {100, 100};
  }
  auto id = static_cast<PictureId>(pictures_.size());
  pictures_.push_back(std::move(e));
  by_key_[key] = id;
  return id;
}

std::vector<PictureId> Resources::LoadPictures(std::string_view folder) {
  std::vector<PictureId> out;
  fs::path dir = root_ / fs::path(folder);
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    log::Warn("no picture folder {}", dir.string());
    return out;
  }
  std::vector<fs::path> files;
  for (const auto& de : fs::directory_iterator(dir, ec)) {
    std::string ext = de.path().extension().string();
    if (ext == ".svg" || ext == ".png") files.push_back(de.path());
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& f : files) {
    std::string key = std::string(folder) + "/" + f.stem().string();
    auto it = by_key_.find(key);
    PictureId id = it != by_key_.end() ? it->second : Add(f, key);
    if (id != kNoPicture) out.push_back(id);
  }
  return out;
}

PictureId Resources::Picture(std::string_view path) {
  fs::path p(path);
  std::string key = (p.parent_path() / p.stem()).generic_string();
  if (auto it = by_key_.find(key); it != by_key_.end()) return it->second;
  for (const char* ext : {".svg", ".png"}) {
    fs::path f = root_ / (key + ext);
    std::error_code ec;
    if (fs::is_regular_file(f, ec)) return Add(f, key);
  }
  return kNoPicture;
}

std::string_view Resources::PictureName(PictureId id) const {
  if (id < 0 || static_cast<size_t>(id) >= pictures_.size()) return {};
  return pictures_[static_cast<size_t>(id)].stem;
}

Vec2 Resources::NaturalSize(PictureId id) const {
  if (id < 0 || static_cast<size_t>(id) >= pictures_.size()) return {};
  return pictures_[static_cast<size_t>(id)].natural;
}

const std::string& Resources::PictureBytes(PictureId id) const {
  static const std::string kEmpty;
  if (id < 0 || static_cast<size_t>(id) >= pictures_.size()) return kEmpty;
  return pictures_[static_cast<size_t>(id)].bytes;
}

bool Resources::IsSvg(PictureId id) const {
  return id >= 0 && static_cast<size_t>(id) < pictures_.size() &&
         pictures_[static_cast<size_t>(id)].svg;
}

}  // namespace engine
