/*
 * Drives FileDataManager with real files in a test folder: catalogues go in as plain JSON or as
 * zips, and GetLevels shows which copy the game would use. Small builders make the JSON and the
 * archives, and each source gets its own first level number, so that one number tells whether the
 * stored, the new or the built-in copy won. The manager's data folder and built-in source are
 * static state, so the fixture sets both again before each test. Other tests put documents through
 * the parser and the level rules directly and match the reasons given for a refusal.
 */
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "board/rules/level_check.h"
#include "services/catalogue_check.h"
#include "services/file_data_manager.h"
#include "services/level_json.h"
#include "tests/support/test_folder.h"

namespace {

using namespace services;
namespace fs = std::filesystem;

// Builds a catalogue that passes the check, with one level per element of `hidden`, numbered
// upwards from `first_level`: Catalogue(5) holds levels 5 and 6. The result is the same text for
// the same arguments, so tests can compare a stored file with it byte for byte.
std::string Catalogue(int first_level, std::vector<bool> hidden = {false, false}) {
  std::string levels;
  // The comma goes in before every level but the first, so the list has no trailing comma, which
  // JSON forbids.
  for (size_t i = 0; i < hidden.size(); ++i) {
    if (!levels.empty()) levels += ",";
    levels +=
        R"({"levelNumber":)" + std::to_string(first_level + static_cast<int>(i)) +
        R"(,"isHidden":)" + (hidden[i] ? "true" : "false") +
        R"(,"levelData":{"x":3,"y":3,"moves":3,"collectableBlock":[{"blockType":"APPLE","count":3}]}})";
  }
  return R"({"levelVersion":7,"levelMap":[{"pathId":"path_set_1","mapBackground":"MAP_BG_1"}],"levels":[)" +
         levels + "]}";
}

// A zip in memory with the given entries.
std::string Zip(const std::vector<std::pair<std::string, std::string>>& entries,
                const fs::path& tmp) {
  int err = 0;
  // ZIP_TRUNCATE drops what an earlier file at this path held, so the archive has just the given
  // entries.
  zip_t* z = zip_open(tmp.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  for (const auto& [name, body] : entries) {
    // The last argument, 0, leaves the bytes owned by `entries`; libzip reads them only in
    // zip_close, so they must stay alive and unchanged until then.
    zip_source_t* src = zip_source_buffer(z, body.data(), body.size(), 0);
    zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE);
  }
  // The archive is written to disk here, not by the calls above, so the file can only be read back
  // after this.
  zip_close(z);
  std::ifstream f(tmp, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  fs::remove(tmp);
  return ss.str();
}

// A zip entry of `size` zero bytes, made as libzip compresses it, so the test never holds it.
struct Zeros {
  zip_uint64_t size = 0;
  // Bytes handed out since the last open; it never passes `size`, so `size - done` cannot wrap
  // round.
  zip_uint64_t done = 0;
  zip_error_t error{};
};

// Answers libzip's source commands for an entry whose contents are made up as they are asked for.
// `state` is the Zeros of the caller, and what `data` points to depends on the command: the buffer
// to fill for a read, a zip_stat_t for a stat.
zip_int64_t ZerosSource(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* z = static_cast<Zeros*>(state);
  switch (cmd) {
    // Starting from zero on each open lets libzip read the entry again from the beginning.
    case ZIP_SOURCE_OPEN: z->done = 0; return 0;
    case ZIP_SOURCE_READ: {
      // The last read is cut to what remains, and the one after it returns 0, which libzip takes
      // as the end of the data.
      zip_uint64_t n = std::min(len, z->size - z->done);
      std::memset(data, 0, n);
      z->done += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE: return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = z->size;
      // libzip uses a stat field only if its bit is set in `valid`, so the size has to be
      // announced as well as filled in.
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&z->error, data, len);
    // Nothing to release: the state is a local variable of the caller.
    case ZIP_SOURCE_FREE: return 0;
    case ZIP_SOURCE_SUPPORTS:
      // The list must end in -1. No seek command is offered, so the entry is read as a stream from
      // front to back.
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default: return -1;
  }
}

// A small archive with a usable catalogue and a file of `zeros` bytes beside it.
std::string Bomb(const std::string& catalogue, zip_uint64_t zeros, const fs::path& tmp) {
  int err = 0;
  zip_t* z = zip_open(tmp.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  zip_file_add(z, "Vexmoor/profile1_levels.json",
               zip_source_buffer(z, catalogue.data(), catalogue.size(), 0), ZIP_FL_OVERWRITE);
  // Sets `size` alone; the other members keep their defaults. It must outlive zip_close, which is
  // when ZerosSource is called with it.
  Zeros state{zeros};
  zip_file_add(z, "Vexmoor/zeros.bin", zip_source_function(z, ZerosSource, &state),
               ZIP_FL_OVERWRITE);
  zip_close(z);
  std::ifstream f(tmp, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  fs::remove(tmp);
  return ss.str();
}

// A missing file reads as an empty string, so a comparison with expected text also fails when the
// file is gone.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

class CatalogueTest : public ::testing::Test {
 protected:
  // Clears what an interrupted run may have left before pointing the manager at `dir / "data"`.
  // The built-in catalogue starts at level 100, a number the tests give to no other copy. Archives
  // are built in `dir` itself, beside the data folder, so they don't show up when a test lists
  // that folder.
  void SetUp() override {
    dir = testing_support::TestFolder("vexmoor_catalogue_");
    fs::remove_all(dir);
    fs::create_directories(dir);
    services::FileDataManager::SetDataFolder(dir / "data");
    services::FileDataManager::SetBuiltIn(
        [] { return engine::Result<std::string>(Catalogue(100)); });
  }
  void TearDown() override { fs::remove_all(dir); }
  // Asks GetLevels afresh on each call, so it reflects the latest write. No catalogue or an empty
  // one gives -1, which no catalogue here uses as a level number.
  int FirstLevel() {
    const services::LevelsResponce* r = services::FileDataManager::GetLevels();
    return r == nullptr || r->levels.empty() ? -1 : r->levels[0].levelNumber;
  }
  // The one file GetLevels prefers to the built-in copy. It lies in `unzip/Vexmoor` under the data
  // folder, which is why a zip entry has to be named `Vexmoor/profile1_levels.json` to replace it.
  fs::path Stored() { return services::FileDataManager::directory() / "profile1_levels.json"; }
  fs::path dir;
};

TEST_F(CatalogueTest, StoredCopyWinsAndEmptyOrBrokenStoredCopiesFallBack) {
  EXPECT_EQ(FirstLevel(), 100);  // nothing stored: the built-in copy
  ASSERT_TRUE(services::FileDataManager::WriteDataIntoFile(Catalogue(1), "application/json"));
  EXPECT_EQ(FirstLevel(), 1);
  const services::LevelsResponce* r = services::FileDataManager::GetLevels();
  EXPECT_EQ(r->levelVersion, 7);
  ASSERT_EQ(r->levelMap.size(), 1u);
  EXPECT_EQ(r->levelMap[0].mapBackground, "MAP_BG_1");
  ASSERT_TRUE(services::FileDataManager::WriteDataIntoFile("", "application/json"));
  EXPECT_EQ(FirstLevel(), 100);
  EXPECT_TRUE(fs::exists(Stored()));  // an empty copy is only passed over
  // A stored server answer that is not a catalogue is dropped, not read forever.
  for (const char* bad : {"{not json", R"({"requestStatus":{"status":"FAIL"}})"}) {
    // WriteDataIntoFile does not look at the contents, so the write succeeds; the bad text is
    // found and its file removed when GetLevels next reads it.
    ASSERT_TRUE(services::FileDataManager::WriteDataIntoFile(bad, "text/html"));
    EXPECT_EQ(FirstLevel(), 100) << bad;
    EXPECT_FALSE(fs::exists(Stored())) << bad;
  }
}

TEST_F(CatalogueTest, ZipFormsAndContentTypes) {
  std::string good = Zip(
      {{"Vexmoor/profile1_levels.json", Catalogue(5)}, {"Vexmoor/extra.txt", "x"}}, dir / "a.zip");
  ASSERT_TRUE(services::FileDataManager::WriteDataIntoFile(good, "application/zip"));
  EXPECT_EQ(FirstLevel(), 5);
  EXPECT_FALSE(fs::exists(services::FileDataManager::zipPath()));
  // Without the folder: extracted, but the earlier stored copy stays in use.
  std::string flat = Zip({{"profile1_levels.json", Catalogue(9)}}, dir / "b.zip");
  // The entry has no `Vexmoor/` in its name, so it is not unpacked over the stored file: level 5
  // stays in use, not 9.
  ASSERT_TRUE(services::FileDataManager::WriteDataIntoFile(flat, "application/zip"));
  EXPECT_EQ(FirstLevel(), 5);
  // A zip type with a parameter is not a zip: the body is stored as the JSON file.
  ASSERT_TRUE(services::FileDataManager::WriteDataIntoFile(Catalogue(11),
                                                           "application/zip; charset=binary"));
  EXPECT_EQ(FirstLevel(), 11);
  // An empty zip body and an archive that would escape the folder both fail and change nothing.
  EXPECT_FALSE(services::FileDataManager::WriteDataIntoFile("", "application/zip"));
  std::string evil = Zip(
      {{"../../evil.json", "{}"}, {"Vexmoor/profile1_levels.json", Catalogue(13)}}, dir / "c.zip");
  EXPECT_FALSE(services::FileDataManager::WriteDataIntoFile(evil, "application/zip"));
  // Two steps up from `data/unzip` is `dir`, so this is where the first entry would land if its
  // name were followed.
  EXPECT_FALSE(fs::exists(dir / "evil.json"));
  // The second entry is a usable catalogue, so a 13 here would mean that part of the refused
  // archive had been unpacked.
  EXPECT_EQ(FirstLevel(), 11);
}

TEST_F(CatalogueTest, ADownloadReplacesTheStoredCopyOnlyWithAUsableCatalogue) {
  ASSERT_TRUE(
      services::FileDataManager::WriteCheckedDataIntoFile(Catalogue(1), "application/json"));
  EXPECT_EQ(FirstLevel(), 1);
  const std::string fail = R"({"requestStatus":{"status":"FAIL","message":"No level data"}})";
  // `what` only labels a failure; `body` and `type` are the download as it would arrive.
  struct Case {
    const char* what;
    std::string body;
    const char* type;
  };
  const Case refused[] = {
      {"empty", "", "application/json"},
      {"not json", "{not json", "text/html"},
      {"a failure answer", fail, "application/json"},
      {"levels not a list", R"({"levels":{}})", "application/json"},
      {"a list, not an object", "[]", "application/json"},
      {"a level of the wrong kind", R"({"levels":[{"levelNumber":"one"}]})", "application/json"},
      {"an empty zip", "", "application/zip"},
      {"not a zip", "PK, but nothing more", "application/zip"},
      {"a zip of a failure answer", Zip({{"Vexmoor/profile1_levels.json", fail}}, dir / "f.zip"),
       "application/zip"},
      {"a zip without the folder", Zip({{"profile1_levels.json", Catalogue(9)}}, dir / "g.zip"),
       "application/zip"},
      {"a zip that would escape",
       Zip({{"../../evil.json", "{}"}, {"Vexmoor/profile1_levels.json", Catalogue(13)}},
           dir / "h.zip"),
       "application/zip"},
  };
  // The stored copy is not written again between cases, so damage done by one case also shows in
  // those after it.
  for (const Case& c : refused) {
    EXPECT_FALSE(services::FileDataManager::WriteCheckedDataIntoFile(c.body, c.type)) << c.what;
    EXPECT_EQ(FirstLevel(), 1) << c.what;
    std::ifstream in(Stored(), std::ios::binary);
    const std::string stored((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(stored, Catalogue(1)) << c.what;
    // Nothing of a refused archive is left behind, beside the copy or in place of it.
    EXPECT_FALSE(fs::exists(services::FileDataManager::exportPath() / "profile1_levels.json"))
        << c.what;
    EXPECT_FALSE(fs::exists(services::FileDataManager::zipPath())) << c.what;
    EXPECT_FALSE(fs::exists(dir / "evil.json")) << c.what;
  }
  // The top of the data folder must hold the `unzip` folder and nothing else, so a work file left
  // under any other name fails here too.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir / "data")) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"unzip"});

  // Usable ones replace it, zipped or not.
  const std::string good = Zip(
      {{"Vexmoor/profile1_levels.json", Catalogue(5)}, {"Vexmoor/extra.txt", "x"}}, dir / "a.zip");
  // The rest of a good archive is kept as well: extra.txt ends up beside the catalogue.
  EXPECT_TRUE(services::FileDataManager::WriteCheckedDataIntoFile(good, "application/zip"));
  EXPECT_EQ(FirstLevel(), 5);
  EXPECT_TRUE(fs::exists(services::FileDataManager::directory() / "extra.txt"));
  // Only the exact type counts as a zip, so this body is checked and stored as plain JSON.
  EXPECT_TRUE(services::FileDataManager::WriteCheckedDataIntoFile(
      Catalogue(11), "application/zip; charset=binary"));
  EXPECT_EQ(FirstLevel(), 11);
}

TEST_F(CatalogueTest, HiddenEntriesAreKeptInTheFullListOnly) {
  ASSERT_TRUE(services::FileDataManager::WriteJsonDataIntoFile(
      Catalogue(1, {false, false, true, true, false}), ""));
  const services::LevelsResponce* r = services::FileDataManager::GetLevels();
  ASSERT_NE(r, nullptr);
  // Five levels also show that the stored copy is being read, as the built-in one has two. Hidden
  // levels are only marked, so leaving them out is up to the caller: 5 less 2 gives 3.
  EXPECT_EQ(r->levels.size(), 5u);
  int visible = 0;
  for (const auto& l : r->levels) visible += l.isHidden ? 0 : 1;
  EXPECT_EQ(visible, 3);
  // A file name that leads out of the folder is refused, whatever the contents.
  EXPECT_FALSE(services::FileDataManager::WriteJsonDataIntoFile("{}", "../escape.json"));
}

// The shipped catalogue is read through the same check as a downloaded one.
TEST_F(CatalogueTest, EveryShippedLevelPassesTheCheck) {
  const std::string text =
      ReadText(fs::path(VEXMOOR_SOURCE_DIR) / "assets" / "Levels" / "profile1_levels.json");
  // Stops here with a clear failure if the path is wrong, rather than with a parse error.
  ASSERT_FALSE(text.empty());
  auto parsed = services::ParseLevelsResponce(text);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  // A lower bound, so adding levels does not break the test but losing some does.
  EXPECT_GE(parsed->levels.size(), 35u);
  for (const board::Levels& l : parsed->levels) {
    // The fault is dereferenced only in the failure message, which gtest evaluates only when the
    // expectation fails, so a level without a fault is fine. EXPECT rather than ASSERT lets one
    // run report every bad level.
    const auto fault = board::rules::ValidateLevel(l);
    EXPECT_FALSE(fault.has_value())
        << "level " << l.levelNumber << ": " << fault->field << ": " << fault->problem;
  }
}

// A catalogue with one bad level is refused as a whole, at every way in, with the level and the
// member in the reason; the game keeps the copy it had.
TEST_F(CatalogueTest, ACatalogueWithABadLevelIsRefusedAtEveryWayIn) {
  const std::string good_level =
      R"({"levelNumber":1,"levelData":{"x":3,"y":3,"moves":3,"collectableBlock":[{"blockType":"APPLE","count":3}]}})";
  // The second level's board, with `board` in place of its size.
  auto with_board = [&good_level](const std::string& board) {
    return R"({"levels":[)" + good_level + R"(,{"levelNumber":2,"levelData":{)" + board +
           R"(,"moves":3,"collectableBlock":[{"blockType":"APPLE","count":3}]}}]})";
  };
  std::string many = R"({"levels":[)";
  // `<=` makes one level more than the limit: 10001 for a limit of 10000.
  for (size_t i = 0; i <= services::catalogue_limits::kMaxLevels; ++i) {
    many += (i == 0 ? "" : ",") + good_level;
  }
  many += "]}";
  struct Case {
    const char* what;
    std::string document;
    const char* reason;
  };
  // Reasons starting "level 2 (entry 2)" are for numbers that fit 32 bits but break a board rule;
  // "level entry 2" is for numbers that cannot be held at all. 46341 is the smallest side whose
  // square, 2147488281, passes the 32-bit maximum of 2147483647. 4294967299 is 2^32 + 3, so
  // cutting it to 32 bits would give a valid 3. A teleport exit at x 3 is one past the last
  // column, 2. The spaces after the last document are valid JSON, so only its size can refuse it.
  const Case cases[] = {
      {"no columns", with_board(R"("x":0,"y":3)"), "level 2 (entry 2): levelData.x: 0, must be"},
      {"46341 x 46341", with_board(R"("x":46341,"y":46341)"),
       "level 2 (entry 2): levelData.x: 46341"},
      {"a teleport out of the board",
       with_board(
           R"("x":3,"y":3,"gridCellDatas":[{"x":0,"y":0,"gridCellType":"TELEPORT_CELL","connectedTo":{"x":3,"y":0}}])"),
       "level 2 (entry 2): levelData.gridCellDatas[0].connectedTo.x: 3, off the 3 x 3 board"},
      {"columns that wrap round to 3", with_board(R"("x":4294967299,"y":3)"),
       "level entry 2: levelData.x: 4294967299 is not a 32-bit integer"},
      {"columns past any integer", with_board(R"("x":1e300,"y":3)"),
       "level entry 2: levelData.x: 1e+300 is not a 32-bit integer"},
      {"half a column", with_board(R"("x":3.5,"y":3)"),
       "level entry 2: levelData.x: 3.5 is not a 32-bit integer"},
      {"a teleport's exit past any integer",
       with_board(
           R"("x":3,"y":3,"gridCellDatas":[{"x":0,"y":0,"gridCellType":"TELEPORT_CELL","connectedTo":{"x":-2147483649,"y":0}}])"),
       "level entry 2: levelData.gridCellDatas[0].connectedTo.x: -2147483649 is not a 32-bit"},
      {"a version past any integer", R"({"levelVersion":9999999999,"levels":[]})",
       "levelVersion: 9999999999 is not a 32-bit integer"},
      {"a long map name",
       R"({"levelMap":[{"pathId":")" + std::string(65, 'p') +
           R"(","mapBackground":"MAP_BG_1"}],"levels":[]})",
       "levelMap[0].pathId: 65 bytes, at most 64"},
      {"one level too many", many, "levels: 10001 entries, at most 10000"},
      {"a document past 16 MB",
       R"({"levels":[)" + good_level + "]}" +
           std::string(services::catalogue_limits::kMaxCatalogueBytes, ' '),
       "bytes, at most 16777216"},
  };
  // Members the records do not have are not read, whatever numbers they hold.
  EXPECT_TRUE(services::ParseLevelsResponce(
                  with_board(R"("x":3,"y":3,"updatedAt":1e300,"extra":{"x":99999999999})"))
                  .ok());
  ASSERT_TRUE(
      services::FileDataManager::WriteCheckedDataIntoFile(Catalogue(1), "application/json"));
  for (const Case& c : cases) {
    auto parsed = services::ParseLevelsResponce(c.document);
    ASSERT_FALSE(parsed.ok()) << c.what;
    // Looks for part of the text, so the wording around the reason may change but the level,
    // member and value may not.
    EXPECT_NE(parsed.error().find(c.reason), std::string::npos) << c.what << ": " << parsed.error();
    EXPECT_FALSE(board::ParseLevelList(c.document).ok()) << c.what;
    // Downloaded, as it is or zipped: refused, and the stored copy stays in use.
    EXPECT_FALSE(
        services::FileDataManager::WriteCheckedDataIntoFile(c.document, "application/json"))
        << c.what;
    // Leaves the two big documents out of the zipped round: the one with 10001 levels is about
    // 1.07 million bytes, just over this bound, and the other is over 16 million.
    if (c.document.size() < (1 << 20)) {
      const std::string zipped =
          Zip({{"Vexmoor/profile1_levels.json", c.document}}, dir / "bad.zip");
      EXPECT_FALSE(services::FileDataManager::WriteCheckedDataIntoFile(zipped, "application/zip"))
          << c.what;
    }
    EXPECT_EQ(ReadText(Stored()), Catalogue(1)) << c.what;
    EXPECT_EQ(FirstLevel(), 1) << c.what;
  }

  // A stored copy that does not pass (an older game stored it unchecked) gives way to the
  // built-in catalogue and is dropped.
  ASSERT_TRUE(services::FileDataManager::WriteDataIntoFile(cases[0].document, "application/json"));
  EXPECT_EQ(FirstLevel(), 100);
  EXPECT_FALSE(fs::exists(Stored()));
  // A built-in catalogue that does not pass gives no catalogue at all, rather than a bad one.
  const std::string bad_built_in = cases[1].document;
  // The text is captured by value because the manager keeps the function after this test's locals
  // are gone. The stored copy was dropped just above, so GetLevels has only this source left.
  services::FileDataManager::SetBuiltIn(
      [bad_built_in] { return engine::Result<std::string>(bad_built_in); });
  EXPECT_EQ(services::FileDataManager::GetLevels(), nullptr);
}

// A zip of kilobytes that unpacks to more than the catalogue may take, or to too many files:
// refused before it is unpacked, and nothing of it is kept.
TEST_F(CatalogueTest, AZipBombIsRefusedAndNothingOfItIsKept) {
  ASSERT_TRUE(
      services::FileDataManager::WriteCheckedDataIntoFile(Catalogue(1), "application/json"));
  const zip_uint64_t limit = services::catalogue_limits::kUnpack.max_total_bytes;
  std::vector<std::pair<std::string, std::string>> crowd{
      {"Vexmoor/profile1_levels.json", Catalogue(5)}};
  // With the catalogue itself this makes max_entries + 1 files. They are empty, so the count alone
  // can refuse the archive, not the total size.
  for (size_t i = 0; i < services::catalogue_limits::kUnpack.max_entries; ++i) {
    crowd.emplace_back("Vexmoor/" + std::to_string(i), "");
  }
  struct Case {
    const char* what;
    std::string archive;
  };
  // Both archives carry a usable catalogue, so only their unpacked size or file count can be the
  // ground for refusal, and a first level of 5 would show that one got in. Long runs of zeros
  // deflate to a tiny fraction of their length, which keeps the first archive small.
  const Case cases[] = {
      {"a third more than the limit in zeros",
       Bomb(Catalogue(5), limit + limit / 3, dir / "b.zip")},
      {"one entry too many", Zip(crowd, dir / "c.zip")},
  };
  for (const Case& c : cases) {
    ASSERT_LT(c.archive.size(), 1u << 20) << c.what;  // the download itself is small
    EXPECT_FALSE(services::FileDataManager::WriteCheckedDataIntoFile(c.archive, "application/zip"))
        << c.what;
    // The limits also hold for the write that does not check the catalogue.
    EXPECT_FALSE(services::FileDataManager::WriteDataIntoFile(c.archive, "application/zip"))
        << c.what;
    EXPECT_EQ(ReadText(Stored()), Catalogue(1)) << c.what;
    EXPECT_EQ(FirstLevel(), 1) << c.what;
    std::vector<std::string> kept;
    for (const auto& e : fs::recursive_directory_iterator(dir / "data")) {
      kept.push_back(fs::relative(e.path(), dir / "data").string());
    }
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(kept.begin(), kept.end());
    // The full listing, folders included, shows that neither zeros.bin, nor any of the crowd, nor
    // the zip itself stayed behind.
    EXPECT_EQ(kept, (std::vector<std::string>{"unzip", "unzip/Vexmoor",
                                              "unzip/Vexmoor/profile1_levels.json"}))
        << c.what;
  }
  // The same catalogue with a file beside it that fits goes in.
  EXPECT_TRUE(services::FileDataManager::WriteCheckedDataIntoFile(
      Bomb(Catalogue(5), 1 << 20, dir / "d.zip"), "application/zip"));
  // Shows that the refusals above come from the limits and not from how Bomb builds its archives:
  // with 1 MiB of zeros the same kind of archive is accepted.
  EXPECT_EQ(FirstLevel(), 5);
}

}  // namespace
