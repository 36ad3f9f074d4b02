#pragma once
// Unpacking downloaded content packs.

#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/result.h"

namespace engine {

// Extracts every entry of `archive` below `target_folder`, creating folders as needed and
// replacing files already there. An archive with any entry that would land outside the
// target (absolute name, '..' component, backslash) is refused before anything is written.
// Each file is replaced by rename, so a reader never sees a half-written file.
Status ExtractZip(const std::filesystem::path& archive, const std::filesystem::path& target_folder);

// Entry names in archive order.
Result<std::vector<std::string>> ListZip(const std::filesystem::path& archive);

}  // namespace engine
