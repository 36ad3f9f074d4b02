#pragma once
// Built-in resources below assets/: text files by name and pictures by folder. Pictures are
// kept as file bytes; the renderer rasterises them at the size they are shown.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/math.h"
#include "engine/core/result.h"
#include "engine/ui/image.h"

namespace engine {

class Resources {
 public:
  explicit Resources(std::filesystem::path root);

  const std::filesystem::path& Root() const { return root_; }

  // "Levels/profile1_levels" finds the file itself or the name with .json or .txt added.
  Result<std::string> LoadText(std::string_view name) const;

  // Every .svg and .png picture of a folder, sorted by file name.
  std::vector<PictureId> LoadPictures(std::string_view folder);
  // "Blocks/APPLE": a picture by folder and file stem; kNoPicture when there is none.
  PictureId Picture(std::string_view path);
  // A picture file from outside the assets (a downloaded image), under the key given.
  PictureId AddFile(const std::filesystem::path& file, const std::string& key) {
    return Add(file, key);
  }

  std::string_view PictureName(PictureId id) const;  // the file stem
  std::string_view PictureKey(PictureId id) const;   // "Folder/stem"
  Vec2 NaturalSize(PictureId id) const;
  const std::string& PictureBytes(PictureId id) const;
  bool IsSvg(PictureId id) const;
  size_t PictureCount() const { return pictures_.size(); }

  // The assets folder: a setting if given, else next to the sources of this build.
  static std::filesystem::path FindRoot(const std::string& configured);

 private:
  struct Entry {
    std::string key;  // "Folder/stem"
    std::string stem;
    std::string bytes;
    Vec2 natural;
    bool svg = false;
  };
  PictureId Add(const std::filesystem::path& file, const std::string& key);

  std::filesystem::path root_;
  std::vector<Entry> pictures_;
  std::map<std::string, PictureId, std::less<>> by_key_;
};

// Width and height an SVG document declares (width/height, else its viewBox); {0,0} if none.
Vec2 SvgNaturalSize(std::string_view svg);

}  // namespace engine
