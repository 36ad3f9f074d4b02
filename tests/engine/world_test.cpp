/*
 * Drives a World frame by frame and checks what its nodes, behaviours and UI components do with
 * time and input. Most tests build a small node tree, queue pointer events or change the time
 * scale, call Step, and then read the state that the frame left behind. Sixty steps make one
 * second, and the expected values for fixed updates, animations and scrolling follow from that.
 * The last two tests need no World: they check the conversion to local time and the Time class on
 * a clock moved by hand.
 */
#include "engine/scene/world.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/time.h"
#include "engine/ui/animator.h"
#include "engine/ui/button.h"
#include "engine/ui/image.h"
#include "engine/ui/layout.h"
#include "tests/support/world_fixture.h"

namespace {

using namespace engine;
using testing_support::WorldTest;

// Counts each lifecycle call it receives. Several counters can share one log, which then shows the
// order of their updates; the log is borrowed and must outlive the frames that write to it.
struct Counter : Behaviour {
  std::vector<std::string>* log = nullptr;
  int awake = 0, start = 0, update = 0, fixed = 0, pauses = 0, resumes = 0, destroyed = 0;
  void Awake() override { ++awake; }
  void Start() override { ++start; }
  void Update() override {
    ++update;
    if (log) log->push_back(GetNode()->Name());
  }
  void FixedUpdate() override { ++fixed; }
  // The conditional picks one of the two counters itself, not a copy, so the increment reaches the
  // member.
  void OnApplicationPause(bool p) override { ++(p ? pauses : resumes); }
  void OnDestroy() override { ++destroyed; }
};

class WorldFixture : public WorldTest {};

TEST_F(WorldFixture, LifecycleCallsInOrderAndOnlyWhileActive) {
  auto* c = Spawn<Counter>();
  // Awake has run by the time Spawn returns, while Start waits for the first frame.
  EXPECT_EQ(c->awake, 1);
  EXPECT_EQ(c->start, 0);
  Step();
  EXPECT_EQ(c->start, 1);
  EXPECT_EQ(c->update, 1);
  c->GetNode()->SetActive(false);
  Steps(3);
  EXPECT_EQ(c->update, 1);
  c->GetNode()->SetActive(true);
  Step();
  EXPECT_EQ(c->update, 2);
  // Switching the node off and on again resumes Update but does not repeat Start.
  EXPECT_EQ(c->start, 1);
}

TEST_F(WorldFixture, BehaviourAddedDuringUpdateWaitsForTheNextFrame) {
  struct Spawner : Behaviour {
    Counter* child = nullptr;
    void Update() override {
      // The null check makes this happen once; without it each frame would add another child and
      // the pointer would move on to the newest.
      if (child == nullptr) child = GetNode()->AddChild("late")->AddComponent<Counter>();
    }
  };
  auto* s = Spawn<Spawner>();
  Step();
  ASSERT_NE(s->child, nullptr);
  // Added in the middle of a frame, the child gets no update in that frame, though its parent is
  // being updated.
  EXPECT_EQ(s->child->update, 0);
  Step();
  EXPECT_EQ(s->child->update, 1);
}

TEST_F(WorldFixture, FixedStepsFollowGameTimeAtFiftyPerSecond) {
  auto* c = Spawn<Counter>();
  Steps(60);  // one second
  // One fixed step more or less is allowed, since the last one may fall just before or after the
  // end of the second.
  EXPECT_NEAR(c->fixed, 50, 1);
  // With the scale at 0 game time stands still, so the 30 frames below add no fixed steps.
  world.GetTime().SetTimeScale(0);
  int before = c->fixed;
  Steps(30);
  EXPECT_EQ(c->fixed, before);
  world.GetTime().SetTimeScale(0.5);
  Steps(120);  // two real seconds = one game second
  // 120 frames are 2 s of real time, at half speed 1 s of game time, and so about 50 fixed steps.
  EXPECT_NEAR(c->fixed - before, 50, 1);
}

TEST_F(WorldFixture, HandlesReadEmptyFromTheMomentOfDestroyMemoryLastsTheFrame) {
  Node* n = world.Root()->AddChild("block");
  auto* c = n->AddComponent<Counter>();
  Handle<Node> hn = n;
  Handle<Counter> hc = c;
  Node* child = n->AddChild("lock");
  Handle<Node> hchild = child;
  ASSERT_TRUE(hn && hc && hchild);
  // Destroying the node also empties the handles to its component and its child, and OnDestroy
  // runs at once, not at the end of the frame.
  world.Destroy(n);
  EXPECT_FALSE(hn);
  EXPECT_FALSE(hc);
  EXPECT_FALSE(hchild);
  EXPECT_EQ(c->destroyed, 1);
  EXPECT_EQ(n->Name(), "block");  // still readable until the frame ends
  EXPECT_EQ(world.Root()->Find("block"), nullptr);
  // Ending the frame releases the memory, so neither n nor c may be used from here on.
  Step();
  EXPECT_EQ(world.Root()->ChildCount(), 0u);
  // A new object in the freed slot is not reachable through the old handle.
  Node* again = world.Root()->AddChild("again");
  EXPECT_FALSE(hn);
  EXPECT_TRUE(Handle<Node>(again));
}

TEST_F(WorldFixture, DestroyedBehaviourGetsNoMoreUpdates) {
  std::vector<std::string> log;
  auto* a = Spawn<Counter>("a");
  auto* b = Spawn<Counter>("b");
  a->log = b->log = &log;
  Step();
  world.Destroy(b);
  Step();
  // Both run in the first frame, in the order they were spawned; after b is destroyed only "a" is
  // added.
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "a"}));
}

TEST_F(WorldFixture, PauseNotificationsReachEveryBehaviourOncePerChange) {
  auto* a = Spawn<Counter>();
  auto* b = Spawn<Counter>();
  world.NotifyPause(true);
  // The world is paused already, so this second notice is not passed on.
  world.NotifyPause(true);
  world.NotifyPause(false);
  for (auto* c : {a, b}) {
    EXPECT_EQ(c->pauses, 1);
    EXPECT_EQ(c->resumes, 1);
  }
}

TEST_F(WorldFixture, LayoutAnchorsPivotAndParentTransforms) {
  Node* panel = world.Root()->AddChild("panel");
  panel->size = {400, 200};
  panel->position = {100, 50};
  Node* corner = panel->AddChild("corner");
  corner->anchor_min = corner->anchor_max = {1, 1};
  corner->pivot = {1, 1};
  corner->size = {20, 20};
  // The corner is pinned by its own top right to the panel's top right: 100 + 400/2 = 300 across
  // and 50 + 200/2 = 150 up.
  EXPECT_EQ(corner->CanvasPosition(), (Vec2{300, 150}));
  Node* fill = panel->AddChild("fill");
  fill->Fill();
  EXPECT_EQ(fill->RectSize(), (Vec2{400, 200}));
  panel->scale = {2, 2};
  // Doubling the scale doubles the offset from the panel's centre, from (200, 100) to (400, 200),
  // while the centre stays at (100, 50).
  EXPECT_EQ(corner->CanvasPosition(), (Vec2{500, 250}));
  panel->rotation = 90;
  // A quarter turn anticlockwise takes the offset (400, 200) to (-200, 400), added to the same
  // centre. The checks allow a small error because of the rotation arithmetic.
  Vec2 p = corner->CanvasPosition();
  EXPECT_NEAR(p.x, 100 - 200, 1e-3);
  EXPECT_NEAR(p.y, 50 + 400, 1e-3);
  // The setter has to undo the parent's scale and rotation to find the local position that lands
  // on this canvas point.
  corner->SetCanvasPosition({0, 0});
  EXPECT_NEAR(corner->CanvasPosition().x, 0, 1e-3);
  EXPECT_NEAR(corner->CanvasPosition().y, 0, 1e-3);
}

TEST_F(WorldFixture, PixelsAndCanvasRoundTripWithLetterbox) {
  world.Screen().width_px = 1000;  // wider than 9:16: bars left and right
  world.Screen().height_px = 960;
  // The canvas is 1080 by 1920 units. Height allows 960/1920 = 0.5 and width 1000/1080, about
  // 0.93; the smaller one is used so that everything fits.
  EXPECT_FLOAT_EQ(world.CanvasScale(), 0.5f);
  EXPECT_EQ(world.PixelsToCanvas({500, 480}), (Vec2{0, 0}));
  // At scale 0.5 the picture is 540 pixels wide, so its left edge is 270 pixels left of the
  // middle. Pixel y grows downwards and canvas y upwards, so pixel row 0 is canvas 960.
  EXPECT_EQ(world.PixelsToCanvas({500 - 270, 0}), (Vec2{-540, 960}));
  EXPECT_EQ(world.CanvasToPixels({540, -960}), (Vec2{770, 960}));
}

TEST_F(WorldFixture, HitTestFindsTopmostTaggedActiveNode) {
  world.Screen() = {540, 960, 160, {0, 0, 540, 960}};
  auto make = [&](const char* name, const char* tag, Vec2 pos) {
    Node* n = world.Root()->AddChild(name);
    n->SetTag(tag);
    n->position = pos;
    n->size = {200, 200};
    return n;
  };
  Node* below = make("below", "Block", {0, 0});
  Node* above = make("above", "Block", {50, 0});
  make("other", "Cell", {0, 0});
  // x = 20 lies inside both blocks, which span -100 to 100 and -50 to 150. The "Cell" node covers
  // it too and was added last, so only its tag keeps it out.
  Vec2 centre = world.CanvasToPixels({20, 0});
  EXPECT_EQ(world.HitTest(centre, "Block"), above);
  above->SetAsFirstSibling();  // now drawn first, below the other
  EXPECT_EQ(world.HitTest(centre, "Block"), below);
  // An inactive node is passed over, and the one beneath it in drawing order is found.
  below->SetActive(false);
  EXPECT_EQ(world.HitTest(centre, "Block"), above);
  EXPECT_EQ(world.HitTest(world.CanvasToPixels({-500, 900}), "Block"), nullptr);
  EXPECT_EQ(world.HitTest(centre, "Nothing"), nullptr);
}

TEST_F(WorldFixture, ButtonClicksOnReleaseOverItselfNotAfterDraggingAway) {
  world.Screen() = {540, 960, 160, {0, 0, 540, 960}};
  Node* n = world.Root()->AddChild("button");
  n->size = {300, 120};
  n->AddComponent<Image>();
  auto* b = n->AddComponent<Button>();
  int clicks = 0;
  b->AddListener([&] { ++clicks; });
  Vec2 at = world.CanvasToPixels({0, 0});
  Input& in = world.GetInput();
  in.Queue({PointerEventKind::Down, at});
  Step();
  EXPECT_TRUE(b->Pressed());
  // A held button is drawn smaller; the release below must bring the scale back to exactly 1.
  EXPECT_LT(n->scale.x, 1.0f);
  in.Queue({PointerEventKind::Up, at});
  Step();
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(n->scale, (Vec2{1, 1}));
  in.Queue({PointerEventKind::Down, at});
  Step();
  // The release is 600 units above the middle, far outside the button's height of 120, so the
  // press ends without a click.
  in.Queue({PointerEventKind::Up, world.CanvasToPixels({0, 600})});
  Step();
  EXPECT_EQ(clicks, 1);
  // A full tap on a button that is not interactable must leave the count at 1.
  b->interactable = false;
  in.Queue({PointerEventKind::Down, at});
  in.Queue({PointerEventKind::Up, at});
  Step();
  EXPECT_EQ(clicks, 1);
}

TEST_F(WorldFixture, ScrollViewDragsFocusesAndClampsToItsContent) {
  world.Screen() = {540, 960, 160, {0, 0, 540, 960}};
  Node* view = world.Root()->AddChild("view");
  view->size = {1080, 1000};
  view->AddComponent<Image>();
  view->AddComponent<RectMask>();
  auto* sv = view->AddComponent<ScrollView>();
  Node* content = view->AddChild("content");
  content->anchor_min = content->anchor_max = {0.5f, 1};
  content->pivot = {0.5f, 1};
  // The content is 3000 high in a view of 1000, which leaves a scroll range of 2000. Position 1 is
  // the top end and 0 the bottom.
  content->size = {1080, 3000};
  sv->content = content;
  Step();
  EXPECT_NEAR(sv->NormalizedPosition(), 1, 1e-4);  // starts at the top
  Node* item = content->AddChild("item");
  item->anchor_min = item->anchor_max = {0.5f, 0};
  // 500 above the content's bottom edge is half the view's height, the lowest place that can still
  // be brought to the middle of the view.
  item->position = {0, 500};
  sv->FocusOn(item);
  Vec2 c = world.PixelsToCanvas(world.CanvasToPixels(item->CanvasPosition()));
  EXPECT_NEAR(c.y, view->CanvasPosition().y, 1e-2);
  sv->FocusOn(content->AddChild("bottom"));  // near the end: clamped, not centred
  sv->SetNormalizedPosition(0);
  EXPECT_NEAR(sv->NormalizedPosition(), 0, 1e-4);
  // Drag upwards by 200 canvas units from the bottom end: overscroll springs back.
  Input& in = world.GetInput();
  in.Queue({PointerEventKind::Down, world.CanvasToPixels({0, 0})});
  Step();
  // Five moves of 40 units, one per frame, make up the 200 and pull the content past its end.
  for (int i = 1; i <= 5; ++i) {
    in.Queue({PointerEventKind::Move, world.CanvasToPixels({0, 40.0f * i})});
    Step();
  }
  in.Queue({PointerEventKind::Up, world.CanvasToPixels({0, 200})});
  Step();
  // Two seconds for the content to settle back at the end.
  Steps(120);
  EXPECT_NEAR(sv->NormalizedPosition(), 0, 1e-3);
  // Drag down by 500: the content follows.
  in.Queue({PointerEventKind::Down, world.CanvasToPixels({0, 300})});
  Step();
  in.Queue({PointerEventKind::Move, world.CanvasToPixels({0, -200})});
  Step();
  // Starting from 0, the drag from y = 300 to y = -200 is 500 units, and 500/2000 = 0.25.
  EXPECT_NEAR(sv->NormalizedPosition(), 0.25f, 1e-3);  // 500 of a 2000 range
  in.Queue({PointerEventKind::Up, world.CanvasToPixels({0, -200})});
  Step();
}

TEST_F(WorldFixture, AnimatorPlaysTheClipOfTheParameterValue) {
  Node* n = world.Root()->AddChild("popup");
  auto* a = n->AddComponent<Animator>();
  Clip open;
  // Each key is a time in seconds and a value: the scale grows from 0 to 1 in half a second.
  open.Add(TweenProperty::Scale, {{0, 0}, {0.5f, 1}});
  Clip close;
  close.Add(TweenProperty::Scale, {{0, 1}, {0.25f, 0}});
  close.Add(TweenProperty::Alpha, {{0, 1}, {0.25f, 0}}, "");
  a->AddState("POPUP", 0, open);
  a->AddState("POPUP", 1, close);
  // The length of a clip is the time of its last key; a value with no clip gives 0.
  EXPECT_FLOAT_EQ(a->ClipLength("POPUP", 1), 0.25f);
  EXPECT_FLOAT_EQ(a->ClipLength("POPUP", 7), 0);
  a->SetInteger("POPUP", 0);
  Steps(15);  // 0.25 s
  // 15 frames are 0.25 s, half of the clip, so the scale is about half way.
  EXPECT_NEAR(n->scale.x, 0.5f, 0.02f);
  // 45 frames in all are 0.75 s, past the end of the clip: the last value stays and nothing is
  // playing any more.
  Steps(30);
  EXPECT_FLOAT_EQ(n->scale.x, 1);
  EXPECT_FALSE(a->IsPlaying("POPUP"));
  a->SetInteger("POPUP", 1);
  EXPECT_EQ(a->GetInteger("POPUP"), 1);
  // 16 frames are about 0.27 s, just enough to pass the end at 0.25 s.
  Steps(16);
  EXPECT_FLOAT_EQ(n->scale.x, 0);
  EXPECT_FLOAT_EQ(n->alpha, 0);
}

TEST_F(WorldFixture, AnimatorOnRealTimeMovesWhileTheGameIsPaused) {
  Node* n = world.Root()->AddChild("menu");
  auto* a = n->AddComponent<Animator>();
  Clip c;
  c.Add(TweenProperty::PositionX, {{0, 0}, {1, 100}});
  a->AddState("STATE", 1, c);
  a->SetInteger("STATE", 1);
  world.GetTime().SetTimeScale(0);
  // Half of a one-second move of 100 gives 50, although game time is stopped.
  Steps(30);
  EXPECT_NEAR(n->position.x, 50, 2);
  // Now driven by game time, which stands still, so another half second leaves the position where
  // it was.
  a->use_real_time = false;
  Steps(30);
  EXPECT_NEAR(n->position.x, 50, 2);
}

TEST_F(WorldFixture, SkeletonTracksLoopQueueAndReportCompletion) {
  Node* rig = world.Root()->AddChild("mayor");
  Node* arm = rig->AddChild("arm");
  auto* sp = rig->AddComponent<SkeletonPlayer>();
  Clip idle;
  idle.name = "idle";
  idle.Add(TweenProperty::Rotation, {{0, 0}, {0.5f, 10}, {1, 0}}, "arm");
  Clip wave;
  wave.name = "wave";
  wave.Add(TweenProperty::Rotation, {{0, 0}, {0.5f, 90}}, "arm");
  sp->AddAnimation(idle);
  sp->AddAnimation(wave);
  std::vector<std::string> done;
  sp->on_complete = [&](int track, std::string_view name) {
    done.push_back(std::to_string(track) + ":" + std::string(name));
  };
  // An unknown name is refused by the return value.
  EXPECT_FALSE(sp->SetAnimation(0, "dance", true));
  ASSERT_TRUE(sp->SetAnimation(0, "idle", true));
  Steps(90);  // 1.5 loops
  EXPECT_EQ(sp->CurrentAnimation(0), "idle");
  // 90 frames are 1.5 s, half way into the second loop, where the key value is 10.
  EXPECT_NEAR(arm->rotation, 10, 0.5f);
  ASSERT_TRUE(sp->SetAnimation(1, "wave", false));
  ASSERT_TRUE(sp->QueueAnimation(1, "idle", true));
  Steps(15);                             // a quarter second into the wave
  // A quarter second into a half-second swing to 90 is 45, while the idle on track 0 alone would
  // give about 5.
  EXPECT_NEAR(arm->rotation, 45, 1.0f);  // track 1 wins over track 0
  // The idle has already wrapped round once, so a looping clip does not report completion at each
  // turn.
  EXPECT_TRUE(done.empty());
  // 35 frames since the wave began are about 0.58 s: it has ended at 0.5 s, reported once and
  // handed the track to the queued idle.
  Steps(20);
  EXPECT_EQ(done, (std::vector<std::string>{"1:wave"}));
  EXPECT_EQ(sp->CurrentAnimation(1), "idle");
}

TEST_F(WorldFixture, GridLayoutPlacesActiveChildrenInCentredRows) {
  Node* grid = world.Root()->AddChild("grid");
  grid->size = {500, 400};
  auto* g = grid->AddComponent<GridLayout>();
  g->cell_size = {100, 100};
  g->spacing = {10, 10};
  g->columns = 3;
  std::vector<Node*> kids;
  for (char c : std::string("01234")) kids.push_back(grid->AddChild(std::string(1, c)));
  // Hidden children take up no cell, so the rows are filled by 0, 2, 3 and then 4.
  kids[1]->SetActive(false);
  g->Apply();
  // 4 active: a row of 3 (width 320) then a row of 1, both centred in 500.
  EXPECT_EQ(kids[0]->CanvasPosition(), (Vec2{-110, 150}));
  EXPECT_EQ(kids[2]->CanvasPosition(), (Vec2{0, 150}));
  // The second row is one cell and one gap lower, 150 - 110 = 40, and its single cell sits in the
  // middle.
  EXPECT_EQ(kids[4]->CanvasPosition(), (Vec2{0, 40}));
}

TEST(TimeTest, LocalTimeFollowsTheZoneOffsetAcrossMidnight) {
  // 2026-12-31 23:30:00 UTC
  const int64_t utc = 1798759800000;
  LocalTime t = MakeLocalTime(utc, 0);
  EXPECT_EQ(t.year, 2026);
  EXPECT_EQ(t.month, 12);
  EXPECT_EQ(t.day, 31);
  EXPECT_EQ(t.hour, 23);
  // 23:30 plus 330 minutes is 05:00 on the next day, which changes the day, the month and the
  // year.
  LocalTime ahead = MakeLocalTime(utc, 330);  // +05:30
  EXPECT_EQ(ahead.year, 2027);
  EXPECT_EQ(ahead.month, 1);
  EXPECT_EQ(ahead.day, 1);
  EXPECT_EQ(ahead.hour, 5);
  EXPECT_EQ(ahead.minute, 0);
  // An hour before the epoch is a negative time, which must still come out as 23:00 in 1969.
  LocalTime behind = MakeLocalTime(0, -60);
  EXPECT_EQ(behind.year, 1969);
  EXPECT_EQ(behind.hour, 23);
}

TEST(TimeTest, VirtualClockDrivesEveryClockAndStallsAreCappedForGameTime) {
  VirtualClock clock(1000000, 60);
  Time t(&clock);
  clock.Advance(0.5);
  t.BeginFrame();
  EXPECT_DOUBLE_EQ(t.RealTime(), 0.5);
  EXPECT_DOUBLE_EQ(t.RealDelta(), 0.5);
  // The frame took 0.5 s of real time, but game time moves on by no more than the cap.
  EXPECT_DOUBLE_EQ(t.GameDelta(), Time::kMaxGameDelta);
  EXPECT_EQ(t.UtcMillis(), 1000500);
  EXPECT_EQ(t.LocalNow().offset_minutes, 60);
  clock.Advance(1800);  // half an hour in one line
  t.SetTimeScale(0);
  t.BeginFrame();
  // Real time is not capped: 0.5 + 1800 seconds.
  EXPECT_DOUBLE_EQ(t.RealTime(), 1800.5);
  EXPECT_DOUBLE_EQ(t.GameDelta(), 0);
  EXPECT_EQ(t.UtcMillis(), 1000500 + 1800000);
}

}  // namespace
