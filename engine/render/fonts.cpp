/*
 * Maps style names to font files and opens a font once per style and size. The constructor looks
 * up a file for each style and puts the fallback's file where the answer was another family. Get()
 * then asks FileFor() for the path and keeps the opened font in open_. The destructor closes those
 * fonts, so callers must neither close a pointer from Get() nor use it after the library is gone.
 */
#include "engine/render/fonts.h"

#include <SDL_ttf.h>

#include <algorithm>
#include <cctype>

#include "engine/core/log.h"

namespace engine {

namespace {
bool StartsWithNoCase(const std::string& s, const char* prefix) {
  size_t n = std::char_traits<char>::length(prefix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(prefix[i])) return false;
  }
  return true;
}
}  // namespace

FontLibrary::FontLibrary() {
  if (TTF_WasInit() == 0) TTF_Init();
  struct Want {
    const char* style;
    const char* pattern;
  };
  const std::string fallback = FindFontFile("DejaVu Sans:bold");
  for (Want w : {Want{"regular", "Quicksand:medium"}, Want{"bold", "Quicksand:bold"},
                 Want{"light", "Quicksand:light"}, Want{"fallback", "DejaVu Sans:bold"}}) {
    std::string family;
    std::string file = FindFontFile(w.pattern, &family);
    // fontconfig always answers something; only take it if it is the family we asked for.
    bool wanted = StartsWithNoCase(family, w.pattern[0] == 'Q' ? "Quicksand" : "DejaVu");
    // An empty family, when nothing was found, fails the test too and takes the fallback.
    files_[w.style] = wanted ? file : fallback;
    log::Debug("font {} -> {}", w.style, files_[w.style]);
  }
}

FontLibrary::~FontLibrary() {
  for (auto& [key, font] : open_) TTF_CloseFont(font);
}

const std::string& FontLibrary::FileFor(std::string_view style) {
  auto it = files_.find(style);
  // The constructor stores "fallback", so this second find cannot miss.
  if (it == files_.end()) it = files_.find("fallback");
  return it->second;
}

TTF_Font* FontLibrary::Get(std::string_view style, int pixel_size) {
  // Clamped before the key is made, so sizes 2 and 4 share one opened font.
  pixel_size = std::clamp(pixel_size, 4, 400);
  auto key = std::make_pair(std::string(style), pixel_size);
  if (auto it = open_.find(key); it != open_.end()) return it->second;
  const std::string& file = FileFor(style);
  TTF_Font* f = file.empty() ? nullptr : TTF_OpenFont(file.c_str(), pixel_size);
  // A failure is not stored, so the next call tries to open the file again.
  if (f == nullptr) {
    log::Warn("cannot open font {} at {}px: {}", file, pixel_size, TTF_GetError());
    return nullptr;
  }
  open_[key] = f;
  return f;
}

}  // namespace engine
