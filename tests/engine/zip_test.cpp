/*
 * Checks that ZIP archives are listed and unpacked correctly, and that bad ones are refused
 * without leaving files behind. Each test builds an archive with libzip, in some cases changes its
 * bytes, runs ExtractZip or ListZip on it and then looks at what is on disk. The target folder
 * lies two levels inside a temporary root, so an entry that climbs out of it would still land
 * where the test can see it. Archives are kept in the same root and are left out when extracted
 * files are counted.
 */
#include "engine/io/zip.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/io/files.h"

namespace engine {
namespace {

namespace fs = std::filesystem;

// Entries: name -> contents; a name ending in '/' is a folder entry.
using Entries = std::vector<std::pair<std::string, std::string>>;

class ZipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zip_test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    target_ = root_ / "sandbox" / "target";
    fs::create_directories(target_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // `store` keeps the data uncompressed, so a test can find and damage it.
  fs::path MakeZip(const std::string& file_name, const Entries& entries, bool store = false) {
    fs::path path = root_ / file_name;
    int code = 0;
    // ZIP_TRUNCATE discards an earlier archive of the same name, as tests that build one per case
    // reuse the file name.
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    EXPECT_NE(archive, nullptr);
    // EXPECT records the failure but goes on, so a null archive has to be caught here before
    // libzip is given it.
    if (!archive) return path;
    for (const auto& [name, contents] : entries) {
      // Entry names must not be empty, since back() needs at least one character.
      if (name.back() == '/') {
        EXPECT_GE(zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8), 0) << name;
        continue;
      }
      // The last argument 0 leaves the buffer with the caller. libzip reads it only in zip_close,
      // so the entries must stay alive and unchanged until then.
      zip_source_t* source = zip_source_buffer(archive, contents.data(), contents.size(), 0);
      zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
      EXPECT_GE(index, 0) << name;
      if (store && index >= 0) {
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
      }
    }
    // The data is written here. The error text is only built when the check fails, and in that
    // case the archive handle is still valid.
    EXPECT_EQ(zip_close(archive), 0) << zip_strerror(archive);
    return path;
  }

  static std::string Read(const fs::path& path) {
    auto text = ReadTextFile(path);
    // A marker that matches none of the expected contents, so a file that can't be read shows up
    // as a mismatch.
    return text.ok() ? *text : "<unreadable>";
  }

  // Every regular file below root_, apart from the archives themselves.
  std::vector<fs::path> ExtractedFiles() const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      if (entry.is_regular_file() && entry.path().extension() != ".zip") {
        files.push_back(entry.path());
      }
    }
    return files;
  }

  fs::path root_;
  fs::path target_;
};

TEST_F(ZipTest, ExtractsFoldersAndOverwrites) {
  fs::create_directories(target_ / "levels");
  // One file that the archive replaces and one that it doesn't mention, which must survive.
  ASSERT_TRUE(WriteFileAtomic(target_ / "levels" / "1.json", "old").ok());
  ASSERT_TRUE(WriteFileAtomic(target_ / "keep.txt", "untouched").ok());

  const Entries entries = {
      {"empty/", ""},
      {"levels/1.json", "{\"new\": true}"},
      {"art/tiles/deep/stone.png", std::string("\0\x89PNG", 5)},
      {"readme.txt", std::string(200000, 'r')},
  };
  fs::path archive = MakeZip("pack.zip", entries);
  auto names = ListZip(archive);
  ASSERT_TRUE(names.ok()) << names.error();
  EXPECT_EQ(*names, (std::vector<std::string>{"empty/", "levels/1.json", "art/tiles/deep/stone.png",
                                              "readme.txt"}));

  Status extracted = ExtractZip(archive, target_);
  ASSERT_TRUE(extracted.ok()) << extracted.error();
  EXPECT_TRUE(fs::is_directory(target_ / "empty"));
  EXPECT_EQ(Read(target_ / "levels" / "1.json"), "{\"new\": true}");
  EXPECT_EQ(Read(target_ / "art" / "tiles" / "deep" / "stone.png"), std::string("\0\x89PNG", 5));
  EXPECT_EQ(Read(target_ / "readme.txt"), std::string(200000, 'r'));
  EXPECT_EQ(Read(target_ / "keep.txt"), "untouched");
  // Three files from the archive and keep.txt make four; the empty folder is not counted.
  EXPECT_EQ(ExtractedFiles().size(), 4u) << "no temporaries left behind";

  // Extracting again over the result works too.
  EXPECT_TRUE(ExtractZip(archive, target_).ok());
}

TEST_F(ZipTest, RefusesEntriesOutsideTarget) {
  // Absolute names point into our temp folder, so even a broken check writes nowhere else.
  const std::string outside_file = (root_ / "sandbox" / "abs.txt").string();
  // Appending an empty part adds a trailing slash, so MakeZip stores this name as a folder entry.
  const std::string outside_folder = (root_ / "sandbox" / "abs" / "").string();
  // The names cover plain climbing, climbing out through a subfolder, folder entries, absolute
  // paths and backslashes as separators. "levels/.." ends up at the target itself and is refused
  // as well.
  const std::string bad_names[] = {
      "../evil.txt", "levels/../../evil.txt", "../",          "levels/..",
      outside_file,  outside_folder,          "..\\evil.txt", "a\\..\\..\\evil.txt",
  };
  for (const std::string& bad : bad_names) {
    // A harmless entry first: the whole archive is refused before anything is written.
    fs::path archive = MakeZip("bad.zip", {{"good.txt", "fine"}, {bad, "pwned"}});
    EXPECT_FALSE(ExtractZip(archive, target_).ok()) << bad;
    std::vector<fs::path> left;
    for (const auto& entry : fs::recursive_directory_iterator(root_ / "sandbox")) {
      left.push_back(entry.path());
    }
    // The target folder must be the only thing in the sandbox: not even good.txt, which comes
    // first, has been written.
    EXPECT_EQ(left, std::vector<fs::path>{target_}) << bad;
    auto names = ListZip(archive);
    ASSERT_TRUE(names.ok());
    // Listing still shows the refused name. It also proves that the bad name really reached the
    // archive, without which the refusal above would mean little.
    EXPECT_EQ(names->back(), bad) << "libzip kept the name as given";
  }
}

TEST_F(ZipTest, CorruptArchivesAreErrors) {
  fs::path good = MakeZip("good.zip", {{"a.txt", std::string(5000, 'a')}, {"b.txt", "b"}});
  std::string bytes = Read(good);

  // A fixed seed gives the same noise on each run, so a failure can be repeated.
  std::mt19937 random(1234);
  std::string noise(4096, '\0');
  for (char& c : noise) c = static_cast<char>(random());

  const std::pair<const char*, std::string> cases[] = {
      {"random.zip", noise},
      {"truncated.zip", bytes.substr(0, bytes.size() / 2)},
      {"tail-cut.zip", bytes.substr(0, bytes.size() - 10)},
      {"empty.zip", ""},
      {"text.zip", "PK but not really"},
  };
  for (const auto& [name, contents] : cases) {
    fs::path path = root_ / name;
    ASSERT_TRUE(WriteFileAtomic(path, contents).ok());
    EXPECT_FALSE(ExtractZip(path, target_).ok()) << name;
    EXPECT_FALSE(ListZip(path).ok()) << name;
  }
  EXPECT_FALSE(ExtractZip(root_ / "missing.zip", target_).ok());
  // The damaged archives themselves end in .zip and are not counted here.
  EXPECT_TRUE(ExtractedFiles().empty());
}

TEST_F(ZipTest, DamagedEntryDataIsAnError) {
  fs::path archive = MakeZip("crc.zip", {{"a.txt", std::string(5000, 'a')}}, /*store=*/true);
  std::string bytes = Read(archive);
  // Works only because the entry is stored uncompressed: a run of 64 letters can't be the name
  // "a.txt", so the match is in the data.
  size_t at = bytes.find(std::string(64, 'a'));
  ASSERT_NE(at, std::string::npos);
  // One byte changes and the length stays the same, so it is the entry's checksum that no longer
  // fits.
  bytes[at + 100] = 'b';
  ASSERT_TRUE(WriteFileAtomic(archive, bytes).ok());
  EXPECT_FALSE(ExtractZip(archive, target_).ok());
  EXPECT_TRUE(ExtractedFiles().empty()) << "the partial file is removed";
}

// A small archive that unpacks to much more than it weighs, or to very many files: refused
// before anything is written, with the limit in the reason. At the limits it unpacks.
TEST_F(ZipTest, ArchivesPastTheLimitsAreRefusedBeforeAnythingIsWritten) {
  // The limit is 65536 bytes for all entries together. Two files of 40000 each pass alone but make
  // 80000, and a folder entry counts towards the four.
  const ZipLimits limits{.max_total_bytes = 64 * 1024, .max_entries = 4};
  struct Case {
    const char* what;
    Entries entries;
    const char* reason;  // nullptr: it unpacks
  };
  const Case cases[] = {
      {"a megabyte of zeros", {{"zeros.bin", std::string(1 << 20, '\0')}}, "65536 bytes"},
      {"two files over the limit together",
       {{"a.bin", std::string(40000, 'a')}, {"b.bin", std::string(40000, 'b')}},
       "65536 bytes"},
      {"five entries", {{"1", "1"}, {"2", "2"}, {"3", "3"}, {"4", "4"}, {"5", "5"}}, "at most 4"},
      {"four entries, a folder among them",
       {{"d/", ""}, {"d/1", "1"}, {"d/2", "2"}, {"d/3", "3"}},
       nullptr},
      {"exactly the byte limit", {{"full.bin", std::string(64 * 1024, 'f')}}, nullptr},
  };
  for (const Case& c : cases) {
    // Starts each case with an empty target, or files from the one before would spoil the count.
    fs::remove_all(target_);
    fs::create_directories(target_);
    fs::path archive = MakeZip("limits.zip", c.entries);
    Status extracted = ExtractZip(archive, target_, limits);
    if (c.reason != nullptr) {
      ASSERT_FALSE(extracted.ok()) << c.what;
      EXPECT_NE(extracted.error().find(c.reason), std::string::npos)
          << c.what << ": " << extracted.error();
      EXPECT_TRUE(ExtractedFiles().empty()) << c.what;
    } else {
      ASSERT_TRUE(extracted.ok()) << c.what << ": " << extracted.error();
      size_t files = 0;
      // Folder entries are left out, because ExtractedFiles sees regular files only.
      for (const auto& [name, contents] : c.entries) files += name.back() == '/' ? 0 : 1;
      EXPECT_EQ(ExtractedFiles().size(), files) << c.what;
    }
  }
}

// The sizes in the archive's directory are the sender's word: one that claims 100 bytes for a
// megabyte of zeros is stopped by the count of what is written, and nothing stays.
TEST_F(ZipTest, ADirectoryThatUnderstatesTheSizeIsStoppedWhileWriting) {
  fs::path archive = MakeZip("liar.zip", {{"zeros.bin", std::string(1 << 20, '\0')}});
  std::string bytes = Read(archive);
  auto patch = [&bytes](const std::string& signature, size_t offset) {
    size_t at = bytes.find(signature);
    // A failed ASSERT here leaves the lambda and not the test.
    ASSERT_NE(at, std::string::npos);
    // Writes the four-byte size with its lowest byte first: 100, 0, 0, 0.
    for (int i = 0; i < 4; ++i) bytes[at + offset + i] = static_cast<char>(i == 0 ? 100 : 0);
  };
  patch(std::string("PK\x03\x04", 4), 22);  // the entry's own header: uncompressed size
  // Both copies of the size get the same false value, so they agree with each other.
  patch(std::string("PK\x01\x02", 4), 24);  // the central directory's
  ASSERT_TRUE(WriteFileAtomic(archive, bytes).ok());

  // The claimed 100 bytes are well under the limit, so a check of the directory alone would let
  // this archive through.
  Status extracted = ExtractZip(archive, target_, ZipLimits{.max_total_bytes = 64 * 1024});
  ASSERT_FALSE(extracted.ok());
  EXPECT_NE(extracted.error().find("more than 65536 bytes"), std::string::npos)
      << extracted.error();
  // The part already written before the limit was reached has to be removed again.
  EXPECT_TRUE(ExtractedFiles().empty());
}

}  // namespace
}  // namespace engine
