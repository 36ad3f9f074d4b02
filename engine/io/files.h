#pragma once
// File helpers for the game's own data: the per-user data folder, whole-file reads, and
// writes that never leave a half-written file behind.

#include <filesystem>
#include <string>
#include <string_view>

#include "engine/core/result.h"

namespace engine {

// The folder for saves, settings and downloads. A non-empty override wins (tests, the
// --data-dir flag); otherwise the platform's per-user folder (XDG_DATA_HOME on Linux).
// The folder exists, owner-only, when this returns, unless the disk refuses.
std::filesystem::path ResolveDataFolder(const std::string& override_dir);

// Whole regular file as bytes.
Result<std::string> ReadTextFile(const std::filesystem::path& file);

// Replaces `file` with `bytes` or leaves it untouched: writes a temporary beside it, syncs it
// and renames it over. The new file is owner-only (0600).
Status WriteFileAtomic(const std::filesystem::path& file, std::string_view bytes);

// Creates `folder` and any missing parents as owner-only (0700). Existing folders keep their
// permissions; an existing non-folder at the path is an error.
Status EnsureFolder(const std::filesystem::path& folder);

}  // namespace engine
