/*
 * Finds text and pictures below the assets folder and keeps the raw file bytes of each loaded
 * picture in memory with its size. LoadPictures and Picture look in by_key_ first and call Add for
 * what is not there yet; Add appends an entry whose index becomes the PictureId, and the lookup
 * methods turn that id back into the entry. The size of an SVG comes from a small scan of its
 * first element's text, done by the helpers at the top; other pictures are decoded once to learn
 * it. Text is not kept: LoadText reads the file again on each call.
 */
#include "engine/render/resources.h"

#include <SDL_image.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "engine/core/log.h"

namespace engine {

namespace fs = std::filesystem;

namespace {
// Binary mode keeps the bytes exactly as they are on disk, which picture data needs. False means
// the file could not be opened; an empty file is a success with an empty `out`.
bool ReadAll(const fs::path& p, std::string& out) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return false;
  std::ostringstream ss;
  ss << f.rdbuf();
  out = ss.str();
  return true;
}

// A fixed list, so the result does not depend on the locale, and negative chars (UTF-8 bytes) may
// be passed, which std::isspace does not allow.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The head of the <svg ...> element: attributes are only read from there.
std::string_view SvgHead(std::string_view svg) {
  size_t open = svg.find("<svg");
  if (open == std::string_view::npos) return {};
  size_t close = svg.find('>', open);
  // An unclosed head runs to the end of the text; otherwise the '>' itself is left out.
  return svg.substr(open, close == std::string_view::npos ? close : close - open);
}

// At `i`: spaces, '=', spaces, a quote, spaces; the index after them, or npos.
size_t SkipToValue(std::string_view s, size_t i) {
  while (i < s.size() && IsSpace(s[i])) ++i;
  if (i >= s.size() || s[i] != '=') return std::string_view::npos;
  ++i;
  while (i < s.size() && IsSpace(s[i])) ++i;
  if (i >= s.size() || s[i] != '"') return std::string_view::npos;
  ++i;
  while (i < s.size() && IsSpace(s[i])) ++i;
  return i;
}

// The run of `chars` at `i` (at least one), moving `i` past it.
std::string_view Run(std::string_view s, size_t& i, std::string_view chars) {
  // When nothing matches, `i` stays put and the result is empty, which the callers read as a
  // failed parse.
  size_t start = i;
  while (i < s.size() && chars.find(s[i]) != std::string_view::npos) ++i;
  return s.substr(start, i - start);
}

float ToFloat(std::string_view digits) {
  // strtof needs a terminated string, which a view into the document is not, hence the copy.
  return std::strtof(std::string(digits).c_str(), nullptr);
}

constexpr std::string_view kUnsigned = "0123456789.";
constexpr std::string_view kSigned = "-0123456789.";
constexpr std::string_view kSeparators = " ,";

float AttrNumber(std::string_view head, std::string_view attr) {
  // The first `attr="<number>` after a space; "stroke-width" is not "width".
  for (size_t at = head.find(attr); at != std::string_view::npos; at = head.find(attr, at + 1)) {
    if (at == 0 || !IsSpace(head[at - 1])) continue;
    size_t i = SkipToValue(head, at + attr.size());
    if (i == std::string_view::npos) continue;
    // Reading stops at the first other character, so width="24px" gives 24 and the unit is
    // dropped. A minus sign gives an empty run, and the search goes on.
    std::string_view digits = Run(head, i, kUnsigned);
    if (!digits.empty()) return ToFloat(digits);
  }
  return 0;
}

Vec2 ViewBoxSize(std::string_view head) {
  for (size_t at = head.find("viewBox"); at != std::string_view::npos;
       at = head.find("viewBox", at + 1)) {
    size_t i = SkipToValue(head, at + 7);
    if (i == std::string_view::npos) continue;
    std::string_view parts[4];
    bool ok = true;
    for (int p = 0; p < 4 && ok; ++p) {
      parts[p] = Run(head, i, p < 2 ? kSigned : kUnsigned);
      // The first three numbers need a separator after them, the fourth does not. With viewBox="0
      // -10 24 32" the parts are 0, -10, 24 and 32, and the result is {24, 32}.
      ok = !parts[p].empty() && (p == 3 || !Run(head, i, kSeparators).empty());
    }
    if (ok) return {ToFloat(parts[2]), ToFloat(parts[3])};
  }
  return {};
}
}  // namespace

Vec2 SvgNaturalSize(std::string_view svg) {
  std::string_view head = SvgHead(svg);
  if (head.empty()) return {};
  float w = AttrNumber(head, "width");
  float h = AttrNumber(head, "height");
  // Both must be positive: width="24" alone with viewBox="0 0 48 48" gives {48, 48}, not a mix of
  // the two.
  if (w > 0 && h > 0) return {w, h};
  return ViewBoxSize(head);
}

Resources::Resources(fs::path root) : root_(std::move(root)) {}

fs::path Resources::FindRoot(const std::string& configured) {
  if (!configured.empty()) return configured;
  return fs::path(VEXMOOR_SOURCE_DIR) / "assets";
}

Result<std::string> Resources::LoadText(std::string_view name) const {
  // Names come from our own code and data; still, never read outside the assets folder.
  fs::path rel(name);
  // Compared part by part, so "a..b" passes while "a/../b" is refused.
  for (const auto& part : rel) {
    if (part == "..") return Error{"resource name leaves the assets folder: " + std::string(name)};
  }
  if (rel.is_absolute()) return Error{"absolute resource name: " + std::string(name)};
  // The name as given wins over the name with an extension. A folder of that name is passed over,
  // and so is a file that cannot be opened.
  for (const char* ext : {"", ".json", ".txt"}) {
    fs::path p = root_ / (std::string(name) + ext);
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) continue;
    std::string text;
    if (ReadAll(p, text)) return text;
  }
  return Error{"no text resource " + std::string(name)};
}

// Makes a new entry even when the key is known: by_key_ then leads to the new id, while the old id
// keeps its entry. Callers that want reuse look the key up first.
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
    // The stream reads straight from e.bytes without a copy, and the 1 makes IMG_Load_RW close it.
    // The surface only serves to learn width and height.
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
  // Growing the vector can move the entries, so what PictureName, PictureKey and PictureBytes
  // returned holds only until the next picture is added. Ids stay valid.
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
  // Directory order is unspecified; sorting makes the order of the result and of newly given ids
  // repeatable.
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
  // Dropping the extension and using forward slashes gives the same form of key as LoadPictures:
  // "Blocks/APPLE.png" becomes "Blocks/APPLE".
  std::string key = (p.parent_path() / p.stem()).generic_string();
  if (auto it = by_key_.find(key); it != by_key_.end()) return it->second;
  for (const char* ext : {".svg", ".png"}) {
    fs::path f = root_ / (key + ext);
    std::error_code ec;
    if (fs::is_regular_file(f, ec)) return Add(f, key);
  }
  // A miss is not remembered, so the next call looks on disk again.
  return kNoPicture;
}

std::string_view Resources::PictureName(PictureId id) const {
  if (id < 0 || static_cast<size_t>(id) >= pictures_.size()) return {};
  return pictures_[static_cast<size_t>(id)].stem;
}

std::string_view Resources::PictureKey(PictureId id) const {
  if (id < 0 || static_cast<size_t>(id) >= pictures_.size()) return {};
  return pictures_[static_cast<size_t>(id)].key;
}

Vec2 Resources::NaturalSize(PictureId id) const {
  if (id < 0 || static_cast<size_t>(id) >= pictures_.size()) return {};
  return pictures_[static_cast<size_t>(id)].natural;
}

const std::string& Resources::PictureBytes(PictureId id) const {
  // The method returns a reference, so the empty answer must outlive the call.
  static const std::string kEmpty;
  if (id < 0 || static_cast<size_t>(id) >= pictures_.size()) return kEmpty;
  return pictures_[static_cast<size_t>(id)].bytes;
}

bool Resources::IsSvg(PictureId id) const {
  return id >= 0 && static_cast<size_t>(id) < pictures_.size() &&
         pictures_[static_cast<size_t>(id)].svg;
}

}  // namespace engine
