// The desktop's font lookup: fontconfig finds the installed file for a pattern.

#include <fontconfig/fontconfig.h>

#include "engine/render/fonts.h"

namespace engine {

// Loads a fresh fontconfig configuration on each call and destroys it at the end. family_found
// keeps its old value when nothing matches.
std::string FindFontFile(const std::string& pattern, std::string* family_found) {
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (config == nullptr) return {};
  std::string result;
  FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>(pattern.c_str()));
  if (pat != nullptr) {
    // Both substitutions have to run before FcFontMatch, which expects the configured rules and
    // defaults to be filled in already.
    FcConfigSubstitute(config, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult r;
    if (FcPattern* match = FcFontMatch(config, pat, &r)) {
      FcChar8* file = nullptr;
      FcChar8* family = nullptr;
      // The strings found here belong to match, so they are copied before FcPatternDestroy frees
      // them.
      if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
        result = reinterpret_cast<const char*>(file);
      }
      if (family_found != nullptr &&
          FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch) {
        *family_found = reinterpret_cast<const char*>(family);
      }
      FcPatternDestroy(match);
    }
    FcPatternDestroy(pat);
  }
  FcConfigDestroy(config);
  return result;
}

}  // namespace engine
