#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "services/file_data_manager.h"

namespace {

using namespace services;
namespace fs = std::filesystem;

std::string Catalogue(int first_level, std::vector<bool> hidden = {false, false}) {
  std::string levels;
  for (size_t i = 0; i < hidden.size(); ++i) {
    if (!levels.empty()) levels += ",";
    levels += R"({"levelNumber":)" + std::to_string(first_level + static_cast<int>(i)) +
              R"(,"isHidden":)" + (hidden[i] ? "true" : "false") + R"(,"levelData":{"x":3,"y":3}})";
  }
  return R"({"levelVersion":7,"levelMap":[{"pathId":"path_set_1","mapBackground":"MAP_BG_1"}],"levels":[)" +
         levels + "]}";
}

// A zip in memory with the given entries.
std::string Zip(const std::vector<std::pair<std::string, std::string>>& entries,
                const fs::path& tmp) {
  int err = 0;
  zip_t* z = zip_open(tmp.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  for (const auto& [name, body] : entries) {
    zip_source_t* src = zip_source_buffer(z, body.data(), body.size(), 0);
    zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE);
  }
  zip_close(z);
  std::ifstream f(tmp, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  fs::remove(tmp);
  return ss.str();
}

class CatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("vexmoor_catalogue_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    services::FileDataManager::SetDataFolder(dir / "data");
    services::FileDataManager::SetBuiltIn(
        [] { return engine::Result<std::string>(Catalogue(100)); });
  }
  void TearDown() override { fs::remove_all(dir); }
  int FirstLevel() {
    const services::LevelsResponce* r = services::FileDataManager::GetLevels();
    return r == nullptr || r->levels.empty() ? -1 : r->levels[0].levelNumber;
  }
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
  EXPECT_FALSE(fs::exists(dir / "evil.json"));
  EXPECT_EQ(FirstLevel(), 11);
}

TEST_F(CatalogueTest, ADownloadReplacesTheStoredCopyOnlyWithAUsableCatalogue) {
  ASSERT_TRUE(
      services::FileDataManager::WriteCheckedDataIntoFile(Catalogue(1), "application/json"));
  EXPECT_EQ(FirstLevel(), 1);
  const std::string fail = R"({"requestStatus":{"status":"FAIL","message":"No level data"}})";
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
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir / "data")) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"unzip"});

  // Usable ones replace it, zipped or not.
  const std::string good = Zip(
      {{"Vexmoor/profile1_levels.json", Catalogue(5)}, {"Vexmoor/extra.txt", "x"}}, dir / "a.zip");
  EXPECT_TRUE(services::FileDataManager::WriteCheckedDataIntoFile(good, "application/zip"));
  EXPECT_EQ(FirstLevel(), 5);
  EXPECT_TRUE(fs::exists(services::FileDataManager::directory() / "extra.txt"));
  EXPECT_TRUE(services::FileDataManager::WriteCheckedDataIntoFile(
      Catalogue(11), "application/zip; charset=binary"));
  EXPECT_EQ(FirstLevel(), 11);
}

TEST_F(CatalogueTest, HiddenEntriesAreKeptInTheFullListOnly) {
  ASSERT_TRUE(services::FileDataManager::WriteJsonDataIntoFile(
      Catalogue(1, {false, false, true, true, false}), ""));
  const services::LevelsResponce* r = services::FileDataManager::GetLevels();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->levels.size(), 5u);
  int visible = 0;
  for (const auto& l : r->levels) visible += l.isHidden ? 0 : 1;
  EXPECT_EQ(visible, 3);
  EXPECT_FALSE(services::FileDataManager::WriteJsonDataIntoFile("{}", "../escape.json"));
}

}  // namespace
