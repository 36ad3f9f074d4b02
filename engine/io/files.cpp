/*
 * Reads and replaces whole files through raw POSIX descriptors and creates the folders they live
 * in. Expected failures come back as Error or Status values, except in the data folder lookup,
 * which logs them and still returns a path. A replacement passes through write, fsync, close,
 * rename and folder sync in that order, so the old contents stay in place until the new bytes are
 * on disk.
 */
#include "engine/io/files.h"

#include <SDL.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/core/log.h"

namespace engine {
namespace {

// Reads errno, so call it before any cleanup such as close or unlink, which may overwrite the
// value.
Error SystemError(std::string_view what, const std::filesystem::path& path) {
  return Error{std::string(what) + " " + path.string() + ": " + std::strerror(errno)};
}

// write(2) may write less than asked, or be interrupted.
bool WriteAll(int fd, std::string_view bytes) {
  // If 4 of 10 bytes are taken, the view shrinks to the last 6 and the loop goes on; empty input
  // succeeds without a write.
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// A rename is only durable once the folder holding it is synced.
void SyncFolder(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Best effort: the rename has already happened by now, so a failure here is not reported.
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::filesystem::path ResolveDataFolder(const std::string& override_dir) {
  std::filesystem::path folder;
  if (!override_dir.empty()) {
    folder = override_dir;
  } else if (char* pref = SDL_GetPrefPath("Vexmoor", "Vexmoor")) {
    std::string text = pref;
    SDL_free(pref);
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    folder = text;
  } else {
    log::Error("no per-user data folder ({}); using ./vexmoor-data", SDL_GetError());
    folder = "vexmoor-data";
  }
  if (Status made = EnsureFolder(folder); !made) log::Error("{}", made.error());
  return folder;
}

Result<std::string> ReadTextFile(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SystemError("cannot open", file);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return Error{"not a regular file: " + file.string()};
  }
  std::string text;
  // The size is never asked for up front: the loop appends whatever each read returns until one
  // returns 0.
  std::vector<char> chunk(64 * 1024);
  for (;;) {
    ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Error error = SystemError("cannot read", file);
      ::close(fd);
      return error;
    }
    if (n == 0) break;
    text.append(chunk.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

Status WriteFileAtomic(const std::filesystem::path& file, std::string_view bytes) {
  // mkostemp fills in the X's in place, so `temp` then names the real file. Sharing the target's
  // folder keeps the rename within one filesystem.
  std::string temp = file.string() + ".tmp-XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return SystemError("cannot create a temporary for", file);
  if (!WriteAll(fd, bytes) || ::fsync(fd) != 0) {
    Error error = SystemError("cannot write", file);
    ::close(fd);
    ::unlink(temp.c_str());
    return error;
  }
  if (::close(fd) != 0 || ::rename(temp.c_str(), file.c_str()) != 0) {
    Error error = SystemError("cannot replace", file);
    ::unlink(temp.c_str());
    return error;
  }
  // A bare file name has an empty parent path, which open would reject.
  SyncFolder(file.has_parent_path() ? file.parent_path() : std::filesystem::path("."));
  return {};
}

Status EnsureFolder(const std::filesystem::path& folder) {
  // Walk down from the first missing ancestor so every folder we create is owner-only.
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path p = folder; !p.empty(); p = p.parent_path()) {
    struct stat info {};
    if (::stat(p.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) return Error{"not a folder: " + p.string()};
      break;
    }
    missing.push_back(p);
    // The root is its own parent, so without this the walk would never end.
    if (p == p.parent_path()) break;
  }
  // The list runs deepest first: for /d/a/b with only /d present it holds /d/a/b, /d/a, so it is
  // created in reverse.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST is accepted because another process may create the folder after the stat above.
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
      return SystemError("cannot create folder", *it);
    }
  }
  return {};
}

}  // namespace engine
