#pragma once
// Fonts are never committed: fontconfig finds the game's rounded family (Quicksand) and
// DejaVu Sans as the fallback, both from Debian packages.

#include <map>
#include <string>
#include <string_view>
#include <utility>

typedef struct _TTF_Font TTF_Font;

namespace engine {

// Path of the best installed file for a fontconfig pattern ("Quicksand:bold"); empty if none.
std::string FindFontFile(const std::string& pattern, std::string* family_found = nullptr);

class FontLibrary {
 public:
  FontLibrary();
  ~FontLibrary();
  FontLibrary(const FontLibrary&) = delete;
  FontLibrary& operator=(const FontLibrary&) = delete;

  // A font by style ("regular", "bold", "light", "fallback") at a pixel size.
  TTF_Font* Get(std::string_view style, int pixel_size);
  // The file a style resolved to (for the log and for tests).
  const std::string& FileFor(std::string_view style);

 private:
  std::map<std::string, std::string, std::less<>> files_;
  std::map<std::pair<std::string, int>, TTF_Font*> open_;
};

}  // namespace engine
