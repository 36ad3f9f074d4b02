// The map pictures and the path-set templates they are drawn for: every entry of the built-in
// catalogue's levelMap names a template and a picture, the picture's road runs through the
// template's slots, and every road crosses the picture's top and bottom edges at the same
// place, so any two path sets join.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/home_screen.h"

namespace {

using engine::Vec2;

std::string ReadSource(const std::string& relative) {
  std::ifstream in(std::string(VEXMOOR_SOURCE_DIR) + "/" + relative);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Entry {
  std::string pathId;
  std::string mapBackground;
};

void PrintTo(const Entry& e, std::ostream* os) {
  *os << e.pathId << " " << e.mapBackground;
}

std::vector<Entry> BuiltInLevelMap() {
  std::vector<Entry> out;
  const auto doc =
      nlohmann::json::parse(ReadSource("assets/Levels/profile1_levels.json"), nullptr, false);
  if (doc.is_discarded() || !doc.contains("levelMap")) return out;
  for (const auto& e : doc["levelMap"]) {
    out.push_back({e.value("pathId", ""), e.value("mapBackground", "")});
  }
  return out;
}

// "path_set_4" -> 4; 0 for a name the home screen does not build.
int TemplateOf(const std::string& pathId) {
  const std::string head = "path_set_";
  if (pathId.rfind(head, 0) != 0) return 0;
  const std::string tail = pathId.substr(head.size());
  if (tail.empty() || tail.size() > 3 || tail.find_first_not_of("0123456789") != std::string::npos)
    return 0;
  const int k = std::stoi(tail);
  return k >= 1 && k <= app::kPathSets ? k : 0;
}

// The pictures mark each slot with a pad of radius 88 in the road's edge colour, in SVG units
// (y down from the top edge).
std::vector<Vec2> PadsOf(const std::string& svg) {
  static const std::regex pad(
      R"re(<circle cx="([-0-9.]+)" cy="([-0-9.]+)" r="88" fill="#7a4a1e"/>)re");
  std::vector<Vec2> out;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), pad); it != std::sregex_iterator();
       ++it) {
    out.push_back({std::stof((*it)[1].str()), std::stof((*it)[2].str())});
  }
  return out;
}

// The road's edge stroke as its points: the start, then three per cubic piece.
std::vector<Vec2> RoadOf(const std::string& svg) {
  static const std::regex road(
      R"re(<path d="([^"]+)" fill="none" stroke="#7a4a1e" stroke-width="118")re");
  std::smatch m;
  std::vector<Vec2> out;
  if (!std::regex_search(svg, m, road)) return out;
  std::string d = m[1].str();
  for (char& c : d) {
    if (c == 'M' || c == 'C') c = ' ';
  }
  std::istringstream in(d);
  float x = 0;
  float y = 0;
  while (in >> x >> y) out.push_back({x, y});
  return out;
}

class MapPictureTest : public testing::TestWithParam<Entry> {};

TEST(MapPictureListTest, EveryEntryNamesATemplateAndAPictureAndNoPairComesTwice) {
  const std::vector<Entry> entries = BuiltInLevelMap();
  ASSERT_FALSE(entries.empty());
  std::set<std::pair<std::string, std::string>> pairs;
  for (const Entry& e : entries) {
    EXPECT_NE(TemplateOf(e.pathId), 0) << e.pathId;
    EXPECT_FALSE(ReadSource("assets/Map/" + e.mapBackground + ".svg").empty()) << e.mapBackground;
    EXPECT_TRUE(pairs.insert({e.pathId, e.mapBackground}).second)
        << e.pathId << " " << e.mapBackground << " twice";
  }
}

TEST_P(MapPictureTest, ThePictureMarksTheSlotsOfItsTemplate) {
  const Entry& e = GetParam();
  const int k = TemplateOf(e.pathId);
  ASSERT_NE(k, 0) << e.pathId;
  const std::vector<Vec2> pads = PadsOf(ReadSource("assets/Map/" + e.mapBackground + ".svg"));
  const std::vector<Vec2>& slots = app::PathSetSlots(k);
  ASSERT_EQ(pads.size(), slots.size());
  for (const Vec2& s : slots) {
    bool marked = false;
    for (const Vec2& p : pads)
      marked = marked || (std::abs(p.x - s.x) < 1 && std::abs(p.y - (2400 - s.y)) < 1);
    EXPECT_TRUE(marked) << "no pad at slot (" << s.x << ", " << s.y << ")";
  }
}

// The road enters from below and leaves at the top at x 540, straight up and down, so a set
// joins whichever set lies above or below it.
TEST_P(MapPictureTest, TheRoadCrossesTheEdgesAtTheSamePlaceStraightUp) {
  const std::vector<Vec2> road =
      RoadOf(ReadSource("assets/Map/" + GetParam().mapBackground + ".svg"));
  ASSERT_GE(road.size(), 7u);
  ASSERT_EQ((road.size() - 1) % 3, 0u);
  auto crossing = [&road](float edge) -> int {
    for (size_t i = 3; i < road.size(); i += 3) {
      if (road[i].x == 540 && road[i].y == edge) return static_cast<int>(i);
    }
    return -1;
  };
  for (float edge : {2400.0f, 0.0f}) {
    SCOPED_TRACE(edge);
    const int i = crossing(edge);
    ASSERT_GT(i, 0) << "the road does not cross this edge at x 540";
    const size_t at = static_cast<size_t>(i);
    // The controls either side of the crossing stand on the same vertical line.
    EXPECT_EQ(road[at - 1].x, 540);
    if (at + 1 < road.size()) {
      EXPECT_EQ(road[at + 1].x, 540);
    }
  }
  EXPECT_LT(crossing(2400), crossing(0));  // drawn from the bottom up
}

INSTANTIATE_TEST_SUITE_P(BuiltIn, MapPictureTest, testing::ValuesIn(BuiltInLevelMap()),
                         [](const testing::TestParamInfo<Entry>& entry) {
                           return entry.param.mapBackground;
                         });

// Cells are 170 units wide with their stars above: the slots of a template stand apart from
// each other, a cell's step up the road is not a jump, and every cell lies on the picture.
TEST(PathSetSlotsTest, CellsStandApartOnTheirPicture) {
  for (int k = 1; k <= app::kPathSets; ++k) {
    SCOPED_TRACE(k);
    const std::vector<Vec2>& s = app::PathSetSlots(k);
    ASSERT_EQ(s.size(), 12u);
    for (size_t i = 0; i < s.size(); ++i) {
      EXPECT_TRUE(s[i].x >= 170 && s[i].x <= 910 && s[i].y >= 100 && s[i].y <= 2200) << i;
      for (size_t j = i + 1; j < s.size(); ++j) {
        const float d = std::hypot(s[i].x - s[j].x, s[i].y - s[j].y);
        EXPECT_GE(d, 220) << i << " and " << j;
        if (j == i + 1) {
          EXPECT_LE(d, 340) << i << " and " << j;
        }
      }
    }
  }
}

}  // namespace
