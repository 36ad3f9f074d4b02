/*
 * Checks how structs listed with VEX_JSON_RECORD travel to JSON text and back. ParseRecord turns
 * text into a struct and WriteRecord does the reverse, while ParseJson and RecordFromJson do the
 * reading in two steps. Bad input comes back as a result that carries an error text, so ok() has
 * to be asked before the value is used.
 */
#include "engine/io/json.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace engine {
namespace {

// The defaults differ from an empty string and 0, so a test can tell a member that kept its
// default from one that was cleared.
struct Reward {
  std::string kind = "coins";
  int amount = 1;
  bool operator==(const Reward&) const = default;
};
VEX_JSON_RECORD(Reward, kind, amount)

struct Level {
  int number = 0;
  std::string title = "untitled";
  double par_time = 30.5;
  std::vector<Reward> rewards;
  // An absent member leaves 20 here while a JSON null clears it, so the two cases can be told
  // apart.
  std::optional<int> moves_limit = 20;
  std::optional<Reward> bonus;
  bool operator==(const Level&) const = default;
};
VEX_JSON_RECORD(Level, number, title, par_time, rewards, moves_limit, bonus)

TEST(JsonRecordTest, RoundTripNested) {
  Level level{
      7, "Ünïcode ✓", 12.25, {{"gems", 3}, {"lives", 1}}, std::nullopt, Reward{"booster", 2}};
  for (int indent : {-1, 2}) {
    auto back = ParseRecord<Level>(WriteRecord(level, indent));
    ASSERT_TRUE(back.ok()) << back.error();
    // For this to hold, an empty moves_limit has to be written as null: left out, it would come
    // back as its default 20.
    EXPECT_EQ(*back, level);
  }
  EXPECT_EQ(nlohmann::json::parse(WriteRecord(level))["moves_limit"], nullptr);
}

TEST(JsonRecordTest, AbsentMembersKeepDefaultsAndUnknownAreIgnored) {
  auto level = ParseRecord<Level>(
      R"({"number": 4, "rewards": [{"amount": 9}, {}], "added_later": {"x": [1]}})");
  ASSERT_TRUE(level.ok()) << level.error();
  EXPECT_EQ(level->number, 4);
  EXPECT_EQ(level->title, "untitled");
  EXPECT_DOUBLE_EQ(level->par_time, 30.5);
  EXPECT_EQ(level->rewards, (std::vector<Reward>{{"coins", 9}, {"coins", 1}}));
  EXPECT_EQ(level->moves_limit, 20);  // absent: the struct's default, not nullopt
  EXPECT_EQ(level->bonus, std::nullopt);

  auto empty = ParseRecord<Level>("{}");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, Level{});
}

TEST(JsonRecordTest, NullOptionalIsNullopt) {
  auto level = ParseRecord<Level>(R"({"moves_limit": null, "bonus": {"kind": "key"}})");
  ASSERT_TRUE(level.ok()) << level.error();
  EXPECT_EQ(level->moves_limit, std::nullopt);
  EXPECT_EQ(level->bonus, (Reward{"key", 1}));
}

TEST(JsonRecordTest, BadDocumentsAreErrors) {
  const char* cases[] = {
      "",                                   // empty
      "{\"number\": 1",                     // truncated
      "{number: 1}",                        // not JSON
      "{\"number\": 1} trailing",           // garbage after the document
      "[1, 2]",                             // not an object
      "null",                               //
      R"({"number": "seven"})",             // wrong member types
      R"({"title": 5})",                    //
      R"({"rewards": {"kind": "gems"}})",   //
      R"({"rewards": [{"amount": "x"}]})",  // deep inside a vector
      R"({"moves_limit": "none"})",         //
      R"({"bonus": [1]})",                  //
  };
  // A single member of the wrong type, however deep, fails the whole document.
  for (const char* text : cases) {
    auto level = ParseRecord<Level>(text);
    EXPECT_FALSE(level.ok()) << text;
    if (!level.ok()) {
      EXPECT_FALSE(level.error().empty());
    }
  }
  EXPECT_FALSE(ParseJson("{\"a\": [1, 2,]}").ok());
  EXPECT_FALSE(RecordFromJson<Reward>(nlohmann::json::array()).ok());
}

TEST(JsonRecordTest, ParseJsonAndRecordFromJson) {
  auto json = ParseJson(R"({"kind": "gems", "amount": 5})");
  ASSERT_TRUE(json.ok()) << json.error();
  auto reward = RecordFromJson<Reward>(*json);
  ASSERT_TRUE(reward.ok());
  EXPECT_EQ(*reward, (Reward{"gems", 5}));
}

TEST(JsonRecordTest, WriteSurvivesInvalidUtf8) {
  // The byte 0xff cannot occur in UTF-8, and nlohmann's dump throws on it by default. The written
  // text need only parse again; it is not compared with the original.
  Reward reward{"bad \xff byte", 1};
  std::string text;
  ASSERT_NO_THROW(text = WriteRecord(reward));
  EXPECT_TRUE(ParseRecord<Reward>(text).ok());
}

}  // namespace
}  // namespace engine
