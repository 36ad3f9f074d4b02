// The page's font lookup: no fontconfig there, only the files scripts/build-web packs from the
// system's font packages into the page's preloaded data, under /fonts: the faces fontconfig
// gives the desktop build for the same patterns (Debian's Quicksand answers "medium" and
// "light" with its regular face).

#include <string_view>

#include "engine/render/fonts.h"

namespace engine {

std::string FindFontFile(const std::string& pattern, std::string* family_found) {
  struct Packed {
    std::string_view pattern;
    std::string_view family;
    const char* file;
  };
  static constexpr Packed kPacked[] = {
      {"Quicksand:medium", "Quicksand", "/fonts/Quicksand-Regular.ttf"},
      {"Quicksand:bold", "Quicksand", "/fonts/Quicksand-Bold.ttf"},
      {"Quicksand:light", "Quicksand", "/fonts/Quicksand-Regular.ttf"},
      {"DejaVu Sans:bold", "DejaVu Sans", "/fonts/DejaVuSans-Bold.ttf"},
  };
  // Like fontconfig, some answer for any pattern: the fallback face.
  const Packed* found = &kPacked[3];
  for (const Packed& p : kPacked) {
    if (p.pattern == pattern) found = &p;
  }
  if (family_found != nullptr) *family_found = std::string(found->family);
  return found->file;
}

}  // namespace engine
