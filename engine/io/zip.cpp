/*
 * Lists and unpacks zip archives through libzip. Both public functions open the archive with
 * OpenArchive and take the entry names from Names. ExtractZip then makes two passes over those
 * names: the first checks each name and adds up the declared sizes, the second creates folders and
 * writes files. A position in the name vector is also the libzip index, so both passes and
 * ExtractEntry mean the same entry by the same number. One byte budget is passed by reference
 * through the ExtractEntry calls, so the limit covers all entries together.
 */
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

// zip_discard closes without writing anything back, which suits an archive opened read-only.
struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

// An entry reads through its archive, so it has to be closed before the Archive is.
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
    // The text belongs to `error`, so it is copied into the message before zip_error_fini frees
    // it.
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
  // Compares whole components: "a/../b" is refused at its second one, while "a/..b" passes. A
  // trailing slash, as in "maps/", leaves an empty rest and ends the loop.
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
    // Copied because libzip owns the name. No entry is skipped, which keeps vector positions equal
    // to archive indexes.
    names.emplace_back(name);
  }
  return names;
}

std::string TooLarge(const ZipLimits& limits) {
  return "unpacks to more than " + std::to_string(limits.max_total_bytes) + " bytes";
}

// Streams one entry to a temporary beside `file`, then renames it over `file`. `budget` is what
// the archive may still write; the entry's bytes are taken from it.
Status ExtractEntry(zip_t* archive, zip_uint64_t index, const std::filesystem::path& file,
                    const ZipLimits& limits, std::uint64_t& budget) {
  Entry entry(zip_fopen_index(archive, index, 0));
  if (!entry) return Error{"cannot read " + file.string() + ": " + zip_strerror(archive)};
  std::string temp = file.string() + ".part-XXXXXX";
  // mkostemp replaces the X's in place, so from here `temp` holds the real name that rename and
  // unlink need.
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
    // Checked before subtracting, so the unsigned budget cannot wrap. With 100000 left, a chunk of
    // 65536 leaves 34464 and a second full chunk is refused unwritten; a chunk equal to the budget
    // still fits.
    if (static_cast<std::uint64_t>(n) > budget) {
      failure = file.string() + ": the archive " + TooLarge(limits);
      break;
    }
    budget -= static_cast<std::uint64_t>(n);
    // write may take only part of the chunk: if 40000 of 65536 bytes go out, the next round sends
    // the other 25536.
    for (zip_int64_t done = 0; done < n;) {
      ssize_t w = ::write(fd, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        failure = "cannot write " + file.string() + ": " + std::strerror(errno);
        break;
      }
      done += w;
    }
    // The break above leaves only the write loop; this one stops reading.
    if (!failure.empty()) break;
  }
  // Closing can report a delayed write error, so it comes before the rename. An earlier failure
  // keeps its message.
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
  // The names are copies and outlive the archive, which closes on return.
  return Names(opened->get());
}

Status ExtractZip(const std::filesystem::path& archive, const std::filesystem::path& target_folder,
                  const ZipLimits& limits) {
  Result<Archive> opened = OpenArchive(archive);
  if (!opened) return Error{opened.error()};
  // The count first: a huge directory is not walked entry by entry.
  const zip_int64_t count = zip_get_num_entries(opened->get(), 0);
  if (count < 0 || static_cast<std::uint64_t>(count) > limits.max_entries) {
    return Error{"refusing " + archive.string() + ": " + std::to_string(count) +
                 " entries, at most " + std::to_string(limits.max_entries)};
  }
  Result<std::vector<std::string>> names = Names(opened->get());
  if (!names) return Error{names.error()};
  std::uint64_t declared = 0;
  for (size_t i = 0; i < names->size(); ++i) {
    const std::string& name = (*names)[i];
    if (!IsSafeName(name)) {
      return Error{"refusing unsafe entry '" + name + "' in " + archive.string()};
    }
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(opened->get(), i, 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0) {
      return Error{"bad entry '" + name + "' in " + archive.string()};
    }
    // Summed with a check, so sizes near 2^64 cannot wrap round to a small total.
    if (st.size > limits.max_total_bytes - declared) {
      return Error{"refusing " + archive.string() + ": it " + TooLarge(limits)};
    }
    // `declared` never exceeds the limit, so the subtraction above cannot wrap: with a limit of
    // 100 and 60 declared, 40 more fits and 41 is refused.
    declared += st.size;
  }

  if (Status made = EnsureFolder(target_folder); !made) return made;
  std::uint64_t budget = limits.max_total_bytes;
  for (size_t i = 0; i < names->size(); ++i) {
    const std::string& name = (*names)[i];
    std::filesystem::path destination = target_folder / name;
    // A trailing slash marks a folder entry. back() is valid because IsSafeName refused empty
    // names.
    if (name.back() == '/') {
      if (Status made = EnsureFolder(destination); !made) return made;
      continue;
    }
    // An archive may list a file without listing its folder first.
    if (Status made = EnsureFolder(destination.parent_path()); !made) return made;
    if (Status written = ExtractEntry(opened->get(), i, destination, limits, budget); !written) {
      return written;
    }
  }
  return {};
}

}  // namespace engine
