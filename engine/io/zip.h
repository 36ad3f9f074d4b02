#pragma once
// Unpacking downloaded content packs.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/result.h"

namespace engine {

// What one archive may unpack to. A zip of a megabyte can hold a gigabyte of zeros, or a
// hundred thousand empty entries. The defaults suit a download of game data: a few files of
// some megabytes.
struct ZipLimits {
  std::uint64_t max_total_bytes = std::uint64_t{64} << 20;  // every file's bytes together
  std::size_t max_entries = 1024;                           // files and folders
};

// Extracts every entry of `archive` below `target_folder`, creating folders as needed and
// replacing files already there. An archive with any entry that would land outside the
// target (absolute name, '..' component, backslash), with more entries than `limits` allows,
// or whose directory gives sizes above it, is refused before anything is written. The sizes
// are the sender's word, so the bytes are counted again as they are written: past the limit
// the entry being written is removed and the extraction fails, leaving the entries before it
// (unpack into a fresh folder when nothing may stay). Each file is replaced by rename, so a
// reader never sees a half-written file.
Status ExtractZip(const std::filesystem::path& archive, const std::filesystem::path& target_folder,
                  const ZipLimits& limits = {});

// Entry names in archive order.
Result<std::vector<std::string>> ListZip(const std::filesystem::path& archive);

}  // namespace engine
