#pragma once
// The level catalogue's check at every way in: the download, the stored copy, the built-in one,
// a designer's file for --catalogue and the simulator all read it through ParseLevelsResponce,
// which refuses a document these checks refuse. Each level passes board::rules::ValidateLevel;
// the document's own lists and sizes are bounded here.

#include <nlohmann/json.hpp>

#include <cstddef>

#include "engine/core/result.h"
#include "engine/io/zip.h"
#include "services/file_data_manager.h"

namespace services {

namespace catalogue_limits {
// The text of one catalogue: a level takes about 2.4 kB, so 16 MB holds some 6000 levels; the
// shipped one is 370 kB.
inline constexpr size_t kMaxCatalogueBytes = size_t{16} << 20;
// Entries of "levels" and stretches of "levelMap" (twelve levels each); shipped: 153 and 13.
inline constexpr size_t kMaxLevels = 10000;
inline constexpr size_t kMaxMapStretches = 1000;
// A downloaded archive holds the catalogue and perhaps a few files beside it: twice the largest
// catalogue, and a few hundred entries, are far more than it needs.
inline constexpr engine::ZipLimits kUnpack{.max_total_bytes = std::uint64_t{32} << 20,
                                           .max_entries = 256};
}  // namespace catalogue_limits

// Every integer member of the level records must be a whole number of 32 bits: the JSON reader
// would wrap 4294967299 round to 3 and take 1e300 for anything at all.
engine::Status CheckCatalogueNumbers(const nlohmann::json& document);

// The first fault of the catalogue, naming the level (its number and its place in the list) and
// the member, e.g. "level 7 (entry 8): levelData.x: 0, must be 1 to 16".
engine::Status ValidateCatalogue(const LevelsResponce& catalogue);

}  // namespace services
