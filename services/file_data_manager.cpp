/*
 * Keeps the level catalogue on disk and hands out its parsed form. A download goes through
 * WriteCheckedDataIntoFile, which tries it with ParseLevelsResponce before WriteDataIntoFile
 * stores it as JSON or unpacks it. GetLevels reads the stored copy, falls back on the built-in
 * reader, and caches the result in the run's CatalogueFiles. A successful write, a new folder or a
 * new reader clears that cache. The folder and the reader have to be set before GetLevels can use
 * them.
 */
#include "services/file_data_manager.h"

#include <nlohmann/json.hpp>

#include <fstream>

#include "engine/core/log.h"
#include "engine/io/files.h"
#include "engine/io/json.h"
#include "engine/io/zip.h"
#include "services/catalogue_check.h"
#include "services/game_context.h"
#include "services/level_json.h"

namespace services {

namespace fs = std::filesystem;

namespace {
// The catalogue's files of this run, held by the game context.
struct CatalogueFiles {
  std::filesystem::path folder;
  std::function<engine::Result<std::string>()> built_in;
  std::optional<LevelsResponce> levels;
  // 0 while nothing is cached; GetLevels sets 1 together with levels and uses the cache only when
  // both are there.
  int previous_profile_id = 0;
};
CatalogueFiles& Files() {
  return State<CatalogueFiles>();
}

constexpr const char* kCatalogueFile = "profile1_levels.json";

// Writes the archive to the zip path, extracts it below `target` and removes the archive again.
bool Unpack(std::string_view data, const fs::path& target) {
  if (engine::Status s = engine::EnsureFolder(Files().folder); !s) {
    engine::log::Error("FileDataManager {}", s.error());
    return false;
  }
  const fs::path zip = FileDataManager::zipPath();
  {
    // The block closes the stream, so the archive is written out before ExtractZip opens it by
    // path.
    std::ofstream f(zip, std::ios::binary | std::ios::trunc);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!f) {
      engine::log::Error("FileDataManager cannot write {}", zip.string());
      return false;
    }
  }
  engine::Status st = engine::ExtractZip(zip, target, catalogue_limits::kUnpack);
  std::error_code ec;
  // Comes before the result is tested, so the archive is also removed after a failed extraction.
  // An error of the removal itself goes into ec and is ignored.
  fs::remove(zip, ec);
  if (!st) {
    engine::log::Error("FileDataManager {}", st.error());
    return false;
  }
  return true;
}

// Whether the archive holds a catalogue the game can read; unpacked aside, then removed.
bool ZipHoldsCatalogue(std::string_view data) {
  const fs::path check = FileDataManager::checkPath();
  std::error_code ec;
  // Leftovers of an interrupted check must go first: an old catalogue there could pass for one
  // from this archive.
  fs::remove_all(check, ec);
  bool usable = false;
  if (Unpack(data, check)) {
    const fs::path file = check / "Vexmoor" / kCatalogueFile;
    std::string why = "no Vexmoor/" + std::string(kCatalogueFile);
    if (fs::is_regular_file(file, ec)) {
      if (auto text = engine::ReadTextFile(file); !text) {
        why = text.error();
      } else if (engine::Status checked = FileDataManager::CheckDownloadedCatalogue(*text);
                 !checked) {
        why = checked.error();
      } else {
        usable = true;
      }
    }
    // Stays inside the branch because Unpack has already logged its own failures.
    if (!usable) engine::log::Warn("FileDataManager downloaded archive refused: {}", why);
  }
  fs::remove_all(check, ec);
  return usable;
}
}  // namespace

engine::Result<LevelsResponce> ParseLevelsResponce(std::string_view text) {
  // Tested before parsing, so an oversized text costs no parse.
  if (text.size() > catalogue_limits::kMaxCatalogueBytes) {
    return engine::Error{"catalogue of " + std::to_string(text.size()) + " bytes, at most " +
                         std::to_string(catalogue_limits::kMaxCatalogueBytes)};
  }
  auto doc = engine::ParseJson(text);
  if (!doc) return engine::Error{doc.error()};
  if (!doc->is_object() || !doc->contains("levels") || !(*doc)["levels"].is_array()) {
    return engine::Error{"not a level catalogue: no \"levels\" array"};
  }
  // Has to see the raw document: once converted to int, a wrapped value looks like a valid one.
  if (engine::Status s = CheckCatalogueNumbers(*doc); !s) return engine::Error{s.error()};
  LevelsResponce r;
  auto levels = engine::RecordFromJson<std::vector<board::Levels>>((*doc)["levels"]);
  if (!levels) return engine::Error{levels.error()};
  r.levels = std::move(*levels);
  // Through a const reference operator[] adds no missing keys, but reading an absent one is
  // undefined, hence the contains test before each access.
  const auto& j = *doc;
  // A version written as 3.0 is a float to the library and leaves the default in place. An integer
  // has already been found to fit an int.
  if (j.contains("levelVersion") && j["levelVersion"].is_number_integer()) {
    r.levelVersion = j["levelVersion"].get<int>();
  }
  if (j.contains("levelMap") && j["levelMap"].is_array()) {
    for (const auto& m : j["levelMap"]) {
      // Dropped entries do not count: in [object, 5, object] the third becomes levelMap[1], the
      // index ValidateCatalogue reports.
      if (!m.is_object()) continue;
      LevelMap lm;
      if (m.contains("pathId") && m["pathId"].is_string())
        lm.pathId = m["pathId"].get<std::string>();
      if (m.contains("mapBackground") && m["mapBackground"].is_string()) {
        lm.mapBackground = m["mapBackground"].get<std::string>();
      }
      r.levelMap.push_back(std::move(lm));
    }
  }
  if (engine::Status s = ValidateCatalogue(r); !s) return engine::Error{s.error()};
  return r;
}

void FileDataManager::SetDataFolder(fs::path folder) {
  Files().folder = std::move(folder);
  ClearCache();
}

void FileDataManager::SetBuiltIn(std::function<engine::Result<std::string>()> read_built_in) {
  Files().built_in = std::move(read_built_in);
  ClearCache();
}

fs::path FileDataManager::zipPath() {
  return Files().folder / "tempZip.zip";
}
fs::path FileDataManager::exportPath() {
  return Files().folder / "unzip";
}
fs::path FileDataManager::directory() {
  return exportPath() / "Vexmoor";
}
fs::path FileDataManager::checkPath() {
  return Files().folder / "tempUnzip";
}

void FileDataManager::ClearCache() {
  // Ends the life of the object GetLevels handed out, so a pointer kept across this call dangles.
  Files().levels.reset();
  Files().previous_profile_id = 0;
}

bool FileDataManager::WriteDataIntoFile(std::string_view data, std::string_view contentType) {
  // Plain equality: a zip type with parameters is stored as the JSON file.
  if (contentType.empty() || contentType != "application/zip") {
    return WriteJsonDataIntoFile(data, "profile1_levels.json");
  }
  if (data.empty()) return false;
  // An archive's Vexmoor folder lands in directory(), where GetLevels looks. On failure the cache
  // stays as it was.
  if (!Unpack(data, exportPath())) return false;
  ClearCache();
  return true;
}

bool FileDataManager::WriteJsonDataIntoFile(std::string_view data, std::string fileName) {
  if (fileName.empty()) fileName = "profile1_levels.json";
  // The name is ours; still, never write outside the catalogue folder.
  if (fileName.find('/') != std::string::npos || fileName.find('\\') != std::string::npos ||
      fileName == "." || fileName == "..") {
    return false;
  }
  if (engine::Status s = engine::EnsureFolder(directory()); !s) {
    engine::log::Error("FileDataManager {}", s.error());
    return false;
  }
  fs::path target = directory() / fileName;
  if (engine::Status s = engine::WriteFileAtomic(target, data); !s) {
    engine::log::Error("FileDataManager {}", s.error());
    return false;
  }
  std::error_code ec;
  if (!fs::exists(target, ec)) return false;
  ClearCache();
  return true;
}

bool FileDataManager::WriteCheckedDataIntoFile(std::string_view data,
                                               std::string_view contentType) {
  // The same test of the type as WriteDataIntoFile, so a body is checked as what it is stored as.
  if (contentType.empty() || contentType != "application/zip") {
    if (engine::Status checked = CheckDownloadedCatalogue(data); !checked) {
      engine::log::Warn("FileDataManager download refused: {}", checked.error());
      return false;
    }
  } else if (data.empty() || !ZipHoldsCatalogue(data)) {
    return false;
  }
  // A zip is thus unpacked twice, first into checkPath() and only then over the stored copy, so a
  // refused one leaves the stored catalogue untouched.
  return WriteDataIntoFile(data, contentType);
}

engine::Status FileDataManager::CheckDownloadedCatalogue(std::string_view catalogueText) {
  // The judgement of the catalogue's contents belongs here; so far it has to parse as one.
  auto parsed = ParseLevelsResponce(catalogueText);
  // The parsed catalogue is discarded; only the verdict leaves, and GetLevels parses the stored
  // file again.
  if (!parsed) return engine::Error{parsed.error()};
  return {};
}

const LevelsResponce* FileDataManager::GetLevels() {
  if (Files().levels && Files().previous_profile_id == 1) return &*Files().levels;
  fs::path stored = directory() / "profile1_levels.json";
  std::string text;
  std::error_code ec;
  bool from_store = false;
  if (fs::is_regular_file(stored, ec)) {
    // A failed read leaves text empty, which leads to the built-in catalogue without deleting the
    // file.
    if (auto t = engine::ReadTextFile(stored); t) text = std::move(*t);
    from_store = !text.empty();
  }
  if (from_store) {
    auto parsed = ParseLevelsResponce(text);
    if (parsed) {
      Files().levels = std::move(*parsed);
      Files().previous_profile_id = 1;
      return &*Files().levels;
    }
    // A stored answer that is not a catalogue would stop the start-up: drop it and use ours.
    engine::log::Warn("FileDataManager stored catalogue unusable ({}); using the built-in one",
                      parsed.error());
    // Without the removal, later runs would parse and refuse the same file again.
    fs::remove(stored, ec);
  }
  if (!Files().built_in) return nullptr;
  auto built = Files().built_in();
  // Nothing is cached on these failures, so the next call tries again from the start.
  if (!built) return nullptr;
  auto parsed = ParseLevelsResponce(*built);
  if (!parsed) {
    engine::log::Error("FileDataManager built-in catalogue: {}", parsed.error());
    return nullptr;
  }
  Files().levels = std::move(*parsed);
  Files().previous_profile_id = 1;
  return &*Files().levels;
}

}  // namespace services
