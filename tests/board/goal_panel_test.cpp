// The goal panel as the board screen lays it out under the score bar: where the slots and their
// counters sit for one to four goals, and where the fly-in draws its items and landing bursts.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/board_screen.h"
#include "app/session_screens.h"
#include "board/animation_curve.h"
#include "board/chef_collection.h"
#include "board/play_manager.h"
#include "engine/ui/image.h"
#include "engine/ui/layout.h"
#include "tests/support/game_fixture.h"

namespace {

using namespace engine;

// A node's rectangle on the canvas (none of these nodes is rotated).
Rect CanvasRect(const Node* n) {
  Rect r = n->LocalRect();
  Affine m = n->CanvasTransform();
  Vec2 a = m.Apply({r.x, r.y});
  Vec2 b = m.Apply({r.x + r.w, r.y + r.h});
  return {std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y)};
}

bool Overlap(const Rect& a, const Rect& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

std::string Describe(const Rect& r) {
  return "[" + std::to_string(r.x) + ", " + std::to_string(r.y) + " .. " +
         std::to_string(r.x + r.w) + ", " + std::to_string(r.y + r.h) + "]";
}

// Nodes in the order they are drawn: a node, then its children, later siblings on top.
void DrawOrder(const Node* n, std::vector<const Node*>& out) {
  out.push_back(n);
  for (size_t i = 0; i < n->ChildCount(); ++i) DrawOrder(n->Child(i), out);
}

int IndexOf(const std::vector<const Node*>& order, const Node* n) {
  auto it = std::find(order.begin(), order.end(), n);
  return it == order.end() ? -1 : static_cast<int>(it - order.begin());
}

// The last drawn node of the subtree under `n`.
int LastIndexBelow(const std::vector<const Node*>& order, const Node* n) {
  std::vector<const Node*> subtree;
  DrawOrder(n, subtree);
  return IndexOf(order, subtree.back());
}

class GoalPanelTest : public testing_support::GameTest {
 protected:
  void SetUp() override {
    GameTest::SetUp();
    board = app::BuildBoardScreen(engine->GetWorld());
    screens = app::BuildSessionScreens(engine->GetWorld(), board);
    pm = board.playManager;
  }
  // Loads a level with the first `n` of four goals and waits for the board to take swipes:
  // the panel's set-up ends there. Then the panel's grids place their slots.
  void Load(int n) {
    const char* kinds[4] = {"APPLE", "BANANA", "ICE", "MAT"};
    board::Levels l;
    l.levelNumber = 5;
    l.levelData.x = 3;
    l.levelData.y = 3;
    l.levelData.moves = 5;
    for (int i = 0; i < n; ++i) l.levelData.collectableBlock.push_back({kinds[i], 3});
    l.levelData.blockDatas = {{0, 0, 0, false, "", "APPLE", "", ""}};
    ASSERT_FALSE(pm->isMovesStart);
    pm->LoadingInProgress(l, nullptr);
    ASSERT_TRUE(RunUntil([this] { return pm->isMovesStart; }));
    pm->collectionBlockContainer->Apply();
    pm->containerList_1->Apply();
    pm->containerList_2->Apply();
  }
  std::vector<board::ChefCollection*> Slots(int n) const {
    std::vector<board::ChefCollection*> out;
    for (int i = 0; i < n; ++i) out.push_back(pm->chefCollections[static_cast<size_t>(i)].Get());
    return out;
  }
  Node* ScoreBar() const { return board.root->Find("ScoreBar"); }

  app::BoardScreen board;
  app::SessionScreens screens;
  board::PlayManager* pm = nullptr;
};

// ---- Slots for one to four goals -----------------------------------------------------------

class GoalCountTest : public GoalPanelTest, public ::testing::WithParamInterface<int> {};

TEST_P(GoalCountTest, CountersAndTicksStayClearOfTheScoreBarAndSlotsStayInThePanel) {
  const int n = GetParam();
  Load(n);
  Node* bar = ScoreBar();
  ASSERT_NE(bar, nullptr);
  const Rect bar_rect = CanvasRect(bar);
  const Rect panel = CanvasRect(pm->collectionFruitsSiblingIndex_3.Get());
  for (board::ChefCollection* slot : Slots(n)) {
    ASSERT_NE(slot, nullptr);
    ASSERT_TRUE(slot->isChefCollect);
    const std::string name = slot->GetNode()->Name();
    const Rect count = CanvasRect(slot->countText->GetNode());
    EXPECT_FALSE(Overlap(count, bar_rect))
        << name << ": counter " << Describe(count) << ", score bar " << Describe(bar_rect);
    // The tick takes the counter's place once the goal is met.
    const Rect tick = CanvasRect(slot->collectBlock);
    EXPECT_FALSE(Overlap(tick, bar_rect))
        << name << ": tick " << Describe(tick) << ", score bar " << Describe(bar_rect);
    const Rect r = CanvasRect(slot->GetNode());
    EXPECT_GE(r.y, panel.y) << name << ": slot " << Describe(r) << ", panel " << Describe(panel);
    EXPECT_LE(r.y + r.h, panel.y + panel.h)
        << name << ": slot " << Describe(r) << ", panel " << Describe(panel);
  }
}

TEST_P(GoalCountTest, SlotsAreEquallySpacedAndCentredOnTheGoalArea) {
  const int n = GetParam();
  Load(n);
  std::vector<Vec2> centres;
  for (board::ChefCollection* slot : Slots(n)) {
    ASSERT_NE(slot, nullptr);
    centres.push_back(CanvasRect(slot->GetNode()).Center());
  }
  const float gap = n > 1 ? centres[1].x - centres[0].x : 0;
  if (n > 1) {
    EXPECT_GT(gap, pm->containerList_1->cell_size.x);  // in goal order, not touching
  }
  for (size_t i = 1; i < centres.size(); ++i) {
    EXPECT_NEAR(centres[i].x - centres[i - 1].x, gap, 0.01f)
        << "between goals " << i - 1 << " and " << i;
    EXPECT_NEAR(centres[i].y, centres[0].y, 0.01f) << "goal " << i;
  }
  const float area_centre = CanvasRect(pm->collectionBlockContainer->GetNode()).Center().x;
  EXPECT_NEAR((centres.front().x + centres.back().x) / 2, area_centre, 0.01f);
}

INSTANTIATE_TEST_SUITE_P(OneToFourGoals, GoalCountTest, ::testing::Values(1, 2, 3, 4),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return std::to_string(i.param) + (i.param == 1 ? "Goal" : "Goals");
                         });

// ---- The fly-in over the panel -------------------------------------------------------------

struct LandingCase {
  const char* name;
  bool last_item;     // the big burst of a match's last item, else the small one
  bool panel_raised;  // a tutorial step has brought the panel to the front of the board
};

class LandingTest : public GoalPanelTest, public ::testing::WithParamInterface<LandingCase> {};

TEST_P(LandingTest, ItemsAndLandingBurstsDrawOverTheGoalPanel) {
  const LandingCase c = GetParam();
  Load(2);
  Node* panel = pm->collectionFruitsSiblingIndex_3.Get();
  if (c.panel_raised) panel->SetAsLastSibling();
  board::AnimationCurve* curve = board.animationCurve;
  curve->DestroyedPreviousObject();
  Node* target = pm->chefCollections[1]->GetNode();
  bool arrived = false;
  curve->Collect(1, kNoPicture, pm->gridContainer->CanvasPosition(), target, {}, c.last_item, {},
                 [&] { arrived = true; });
  ASSERT_FALSE(curve->collEcteObject.empty());
  const Node* item = curve->collEcteObject.back().Get();
  ASSERT_NE(item, nullptr);

  // Everything the panel shows: its own picture and every slot with its content.
  auto above_panel = [&](const Node* n) {
    std::vector<const Node*> order;
    DrawOrder(engine->GetWorld().Root(), order);
    const int at = IndexOf(order, n);
    EXPECT_GT(at, IndexOf(order, panel)) << n->Name();
    for (const auto& h : pm->chefCollections) {
      EXPECT_GT(at, LastIndexBelow(order, h->GetNode()))
          << n->Name() << " under " << h->GetNode()->Name();
    }
  };
  above_panel(item);
  ASSERT_TRUE(RunUntil([&] { return arrived; }));
  ASSERT_EQ(curve->particleList.size(), 1u);
  const Node* burst = curve->particleList.front().Get();
  ASSERT_NE(burst, nullptr);
  EXPECT_TRUE(burst->ActiveInHierarchy());
  EXPECT_TRUE(Overlap(CanvasRect(burst), CanvasRect(target)));
  above_panel(burst);
}

INSTANTIATE_TEST_SUITE_P(Bursts, LandingTest,
                         ::testing::Values(LandingCase{"LastItem", true, false},
                                           LandingCase{"SmallBurst", false, false},
                                           LandingCase{"LastItemOverARaisedPanel", true, true}),
                         [](const ::testing::TestParamInfo<LandingCase>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
