#pragma once
// FileDataManager: the level catalogue's files. A downloaded copy (JSON, or a zip holding
// "Vexmoor/profile1_levels.json") lives under the data folder and always wins over the
// built-in resource "Levels/profile1_levels".

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/rules/records.h"
#include "engine/core/result.h"

namespace services {

struct LevelMap {
  std::string pathId;
  std::string mapBackground;
};

struct LevelsResponce {
  int levelVersion = 0;
  std::vector<LevelMap> levelMap;
  std::vector<board::Levels> levels;
};

// A catalogue document, checked: it must be a JSON object with a "levels" array, and pass
// CheckCatalogueNumbers and ValidateCatalogue (services/catalogue_check.h).
engine::Result<LevelsResponce> ParseLevelsResponce(std::string_view text);

class FileDataManager {
 public:
  // Set at start-up: the persistent data folder and the built-in catalogue's text.
  static void SetDataFolder(std::filesystem::path folder);
  static void SetBuiltIn(std::function<engine::Result<std::string>()> read_built_in);

  static std::filesystem::path zipPath();     // <data>/tempZip.zip
  static std::filesystem::path exportPath();  // <data>/unzip
  static std::filesystem::path directory();   // <data>/unzip/Vexmoor
  static std::filesystem::path checkPath();   // <data>/tempUnzip, while a download is checked

  // A body and its "Content-Type" header, stored as they come.
  static bool WriteDataIntoFile(std::string_view data, std::string_view contentType);
  static bool WriteJsonDataIntoFile(std::string_view data, std::string fileName);
  // The download's way in: as WriteDataIntoFile, but only a body that holds a catalogue the
  // game can read (the JSON document, or a zip with "Vexmoor/profile1_levels.json") replaces the
  // stored copy. Anything else is refused and the stored copy stays.
  // Only a complete transfer comes here: the server client hands on no body that was cut off
  // or too long.
  static bool WriteCheckedDataIntoFile(std::string_view data, std::string_view contentType);
  // What a downloaded catalogue's text (the JSON document, or the one out of the zip) has to
  // pass before it replaces the stored copy; every download goes through this one check.
  static engine::Status CheckDownloadedCatalogue(std::string_view catalogueText);
  // The parsed catalogue (cached until a new copy is written); null when nothing parsed.
  static const LevelsResponce* GetLevels();
  static void ClearCache();
};

}  // namespace services
