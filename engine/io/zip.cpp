#include "engine/io/zip.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "engine/io/files.h"

namespace engine {
namespace {

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct EntryCloser {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

Result<Archive> OpenArchive(const std::filesystem::path& path) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (archive == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string message = "cannot open " + path.string() + ": " + zip_error_strerror(&error);
    zip_error_fini(&error);
    return Error{message};
  }
  return Archive(archive);
}

// Relative, forward-slash names only. Backslashes are refused outright: some tools treat
// them as separators, so "..\x" could mean a parent folder to one of them.
bool IsSafeName(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos) {
    return false;
  }
  while (!name.empty()) {
    size_t slash = name.find('/');
    if (name.substr(0, slash) == "..") return false;
    name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
  }
  return true;
}

Result<std::vector<std::string>> Names(zip_t* archive) {
  std::vector<std::string> names;
  zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (name == nullptr) return Error{std::string("bad entry: ") + zip_strerror(archive)};
    names.emplace_back(name);
  }
  return names;
}

// Streams one entry to a temporary beside `file`, then renames it over `file`.
Status ExtractEntry(zip_t* archive, zip_uint64_t index, const std::filesystem::path& file) {
  Entry entry(zip_fopen_index(archive, index, 0));
  if (!entry) return Error{"cannot read " + file.string() + ": " + zip_strerror(archive)};
  std::string temp = file.string() + ".part-XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return Error{"cannot create " + temp + ": " + std::strerror(errno)};

  std::string failure;
  char buffer[64 * 1024];
  for (;;) {
    zip_int64_t n = zip_fread(entry.get(), buffer, sizeof buffer);
    if (n < 0) {
      failure = "cannot read " + file.string() + ": " + zip_file_strerror(entry.get());
      break;
    }
    if (n == 0) break;
    for (zip_int64_t done = 0; done < n;) {
      ssize_t w = ::write(fd, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        failure = "cannot write " + file.string() + ": " + std::strerror(errno);
        break;
      }
      done += w;
    }
    if (!failure.empty()) break;
  }
  if (::close(fd) != 0 && failure.empty()) failure = "cannot write " + file.string();
  if (failure.empty() && ::rename(temp.c_str(), file.c_str()) != 0) {
    failure = "cannot replace " + file.string() + ": " + std::strerror(errno);
  }
  if (failure.empty()) return {};
  ::unlink(temp.c_str());
  return Error{failure};
}

}  // namespace

Result<std::vector<std::string>> ListZip(const std::filesystem::path& archive) {
  Result<Archive> opened = OpenArchive(archive);
  if (!opened) return Error{opened.error()};
  return Names(opened->get());
}

Status ExtractZip(const std::filesystem::path& archive,
                  const std::filesystem::path& target_folder) {
  Result<Archive> opened = OpenArchive(archive);
  if (!opened) return Error{opened.error()};
  Result<std::vector<std::string>> names = Names(opened->get());
  if (!names) return Error{names.error()};
  for (const std::string& name : *names) {
    if (!IsSafeName(name)) {
      return Error{"refusing unsafe entry '" + name + "' in " + archive.string()};
    }
  }

  if (Status made = EnsureFolder(target_folder); !made) return made;
  for (size_t i = 0; i < names->size(); ++i) {
    const std::string& name = (*names)[i];
    std::filesystem::path destination = target_folder / name;
    if (name.back() == '/') {
      if (Status made = EnsureFolder(destination); !made) return made;
      continue;
    }
    if (Status made = EnsureFolder(destination.parent_path()); !made) return made;
    if (Status written = ExtractEntry(opened->get(), i, destination); !written) return written;
  }
  return {};
}

}  // namespace engine
