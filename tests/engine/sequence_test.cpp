/*
 * Checks how coroutine sequences run on the world's scheduler: when they start, what each kind of
 * wait holds them for, how they nest, and what stops them. The coroutines write strings to a log
 * held by reference, and a test steps the world frame by frame and compares the log, so order and
 * timing are both checked. StartSequence runs the body up to its first wait before it returns;
 * later parts run inside Step. A default step is 1/60 s, which is where the frame counts come
 * from.
 */
#include "engine/core/sequence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/world_fixture.h"

namespace {

using namespace engine;
using testing_support::WorldTest;

using Log = std::vector<std::string>;

Sequence Steps3(Log& log) {
  log.push_back("a");
  co_await NextFrame();
  log.push_back("b");
  co_await NextFrame();
  log.push_back("c");
}

class SequenceTest : public WorldTest {};

TEST_F(SequenceTest, StartRunsToFirstWaitThenOneStepPerFrame) {
  Log log;
  auto* b = Spawn();
  SequenceHandle h = b->StartSequence(Steps3(log));
  EXPECT_EQ(log, (Log{"a"}));
  EXPECT_TRUE(b->IsSequenceRunning(h));
  Step();
  EXPECT_EQ(log, (Log{"a", "b"}));
  Step();
  EXPECT_EQ(log, (Log{"a", "b", "c"}));
  EXPECT_FALSE(b->IsSequenceRunning(h));
  Step();
  EXPECT_EQ(log.size(), 3u);
}

// The co_return is what makes this function a coroutine, as it has no wait.
Sequence NoWait(int& n) {
  ++n;
  co_return;
}

TEST_F(SequenceTest, SequenceWithoutWaitEndsInsideStart) {
  int n = 0;
  SequenceHandle h = Spawn()->StartSequence(NoWait(n));
  EXPECT_EQ(n, 1);
  EXPECT_FALSE(world.GetScheduler().IsRunning(h));
}

Sequence WaitKinds(Log& log, bool real) {
  if (real) {
    co_await WaitSeconds(1.0);
  } else {
    co_await WaitGameSeconds(1.0);
  }
  log.push_back("done");
}

TEST_F(SequenceTest, RealTimeWaitsRunWhileTimeScaleIsZeroGameWaitsDoNot) {
  Log real_log, game_log;
  auto* b = Spawn();
  b->StartSequence(WaitKinds(real_log, true));
  b->StartSequence(WaitKinds(game_log, false));
  world.GetTime().SetTimeScale(0);
  Steps(90);  // 1.5 s of real time
  EXPECT_EQ(real_log, (Log{"done"}));
  EXPECT_TRUE(game_log.empty());
  world.GetTime().SetTimeScale(2);
  // Game time runs at double speed here, and the 90 frames at scale 0 added nothing to it. After
  // 31 frames in all it stands at 31 / 60 * 2 = 1.03 s, past the 1 s wait.
  Steps(25);  // 0.42 s real = 0.83 s game
  EXPECT_TRUE(game_log.empty());
  Steps(6);
  EXPECT_EQ(game_log, (Log{"done"}));
}

TEST_F(SequenceTest, SecondsWaitEndsOnTheFrameItsTimeIsReached) {
  Log log;
  Spawn()->StartSequence(WaitKinds(log, true));
  // Nine frames make 0.9 s and the tenth reaches 1.0 s, so the wait has to end on that very frame.
  Steps(9, 0.1);
  EXPECT_TRUE(log.empty());
  Step(0.1);
  EXPECT_EQ(log, (Log{"done"}));
}

Sequence Inner(Log& log, int id) {
  log.push_back("in" + std::to_string(id));
  co_await WaitSeconds(0.5);
  log.push_back("out" + std::to_string(id));
}

Sequence Outer(Log& log) {
  log.push_back("start");
  co_await Inner(log, 1);
  log.push_back("between");
  co_await Inner(log, 2);
  log.push_back("end");
}

TEST_F(SequenceTest, NestedSequencesRunInOrderAndParentGoesOnInTheSameFrame) {
  Log log;
  auto* b = Spawn();
  SequenceHandle h = b->StartSequence(Outer(log));
  EXPECT_EQ(log, (Log{"start", "in1"}));
  // The first child ends on frame 30, and the parent logs "between" and starts the second child
  // within that frame, so the second 0.5 s also ends 30 frames later.
  Steps(30);  // 0.5 s
  EXPECT_EQ(log, (Log{"start", "in1", "out1", "between", "in2"}));
  Steps(30);
  EXPECT_EQ(log.back(), "end");
  EXPECT_FALSE(b->IsSequenceRunning(h));
}

Sequence Instant(Log& log, bool waitFirst) {
  if (waitFirst) co_await NextFrame();
  log.push_back("child");
}

Sequence AwaitsInstant(Log& log, bool waitFirst) {
  co_await Instant(log, waitFirst);
  log.push_back("after");
  co_await NextFrame();
  log.push_back("end");
}

// Whether the child ends at once or a frame later, the parent's lines after the await run once.
TEST_F(SequenceTest, AParentGoesOnOnceAfterAChildThatEnds) {
  for (bool waitFirst : {false, true}) {
    SCOPED_TRACE(waitFirst ? "child waits a frame" : "child ends at once");
    Log log;
    auto* b = Spawn();
    SequenceHandle h = b->StartSequence(AwaitsInstant(log, waitFirst));
    // Without the child's wait "end" comes on frame 1, with it on frame 2; three frames cover
    // both.
    Steps(3);
    EXPECT_EQ(log, (Log{"child", "after", "end"}));
    EXPECT_FALSE(b->IsSequenceRunning(h));
    EXPECT_EQ(world.GetScheduler().RunningCount(), 0u);
  }
}

TEST_F(SequenceTest, StoppingParentStopsTheChildItWaitsOn) {
  Log log;
  auto* b = Spawn();
  SequenceHandle h = b->StartSequence(Outer(log));
  // The parent and the child it awaits count as one running sequence each.
  EXPECT_EQ(world.GetScheduler().RunningCount(), 2u);
  b->StopSequence(h);
  EXPECT_EQ(world.GetScheduler().RunningCount(), 0u);
  // One second, well past the child's 0.5 s wait, so a child left running would have logged
  // "out1".
  Steps(60);
  EXPECT_EQ(log, (Log{"start", "in1"}));
}

TEST_F(SequenceTest, WaitUntilAndWhileAreCheckedEachFrame) {
  bool flag = false;
  Log log;
  // The state comes in as parameters, not captures: a coroutine frame keeps its parameters, while
  // captures stay in the lambda object.
  auto body = [](bool& f, Log& l) -> Sequence {
    co_await WaitUntil([&f] { return f; });
    l.push_back("until");
    co_await WaitWhile([&f] { return f; });
    l.push_back("while");
  };
  Spawn()->StartSequence(body(flag, log));
  Steps(5);
  EXPECT_TRUE(log.empty());
  flag = true;
  Step();
  EXPECT_EQ(log, (Log{"until"}));
  Steps(3);
  EXPECT_EQ(log.size(), 1u);
  flag = false;
  Step();
  EXPECT_EQ(log, (Log{"until", "while"}));
}

TEST_F(SequenceTest, WaitForAnotherSequenceStartedElsewhere) {
  Log log;
  auto* b = Spawn();
  SequenceHandle inner = b->StartSequence(Inner(log, 7));
  auto waiter = [](SequenceHandle h, Log& l) -> Sequence {
    co_await WaitFor(h);
    l.push_back("waited");
  };
  b->StartSequence(waiter(inner, log));
  // 29 frames are 0.48 s, just short of the inner wait. Two more pass 0.5 s and leave the waiter a
  // frame to notice.
  Steps(29);
  EXPECT_EQ(log, (Log{"in7"}));
  Steps(2);
  EXPECT_EQ(log, (Log{"in7", "out7", "waited"}));
}

struct Stopper : Behaviour {
  SequenceHandle self;
  int after_stop_lines = 0;
  bool destroyed_local = false;
};

Sequence StopsItself(Stopper* s, Log& log) {
  // A local of the coroutine lives in its frame, so this destructor logs the moment the frame is
  // freed.
  struct Guard {
    Log& l;
    ~Guard() { l.push_back("frame destroyed"); }
  } guard{log};
  // Needed before self is read: the test assigns it only once StartSequence has returned.
  co_await NextFrame();
  s->StopSequence(s->self);
  log.push_back("after stop");  // runs on: stopping takes effect at the next wait
  co_await NextFrame();
  log.push_back("never");
}

TEST_F(SequenceTest, StopFromInsideEndsAtTheNextWaitAndFreesTheFrame) {
  Log log;
  auto* s = Spawn<Stopper>();
  s->self = s->StartSequence(StopsItself(s, log));
  Step();
  EXPECT_EQ(log, (Log{"after stop", "frame destroyed"}));
  Steps(3);
  EXPECT_EQ(log.size(), 2u);
}

Sequence DestroysOwner(World* w, Node* owner, Log& log) {
  co_await NextFrame();
  // The body runs on after this, so it must not touch owner again.
  w->Destroy(owner);
  log.push_back("destroyed owner");
  co_await NextFrame();
  log.push_back("never");
}

TEST_F(SequenceTest, DestroyingTheOwnerStopsItsSequencesEvenFromInside) {
  Log log, other;
  auto* b = Spawn();
  b->StartSequence(DestroysOwner(&world, b->GetNode(), log));
  // A second sequence of the same owner, waiting in a child, has to go too: the count must drop to
  // 0.
  b->StartSequence(Outer(other));
  Step();
  EXPECT_EQ(log, (Log{"destroyed owner"}));
  EXPECT_EQ(world.GetScheduler().RunningCount(), 0u);
  Steps(60);
  EXPECT_EQ(log.size(), 1u);
  EXPECT_EQ(other, (Log{"start", "in1"}));
}

TEST_F(SequenceTest, OwnerDestroyedMidWaitStopsOnlyItsOwnSequences) {
  Log mine, theirs;
  auto* a = Spawn();
  auto* b = Spawn();
  a->StartSequence(Inner(mine, 1));
  b->StartSequence(Inner(theirs, 2));
  Steps(10);
  world.Destroy(a->GetNode());
  // Frame 40 is 0.67 s, past both 0.5 s waits, so only the destroyed owner's "out1" is missing.
  Steps(30);
  EXPECT_EQ(mine, (Log{"in1"}));
  EXPECT_EQ(theirs, (Log{"in2", "out2"}));
}

TEST_F(SequenceTest, StaleHandleDoesNotStopANewSequenceInTheSameSlot) {
  Log log;
  auto* b = Spawn();
  SequenceHandle old = b->StartSequence(Steps3(log));
  Steps(3);  // finished; its slot is free again
  SequenceHandle fresh = b->StartSequence(Inner(log, 1));
  // The old handle may name the same slot as the fresh one, yet stopping it must do nothing.
  b->StopSequence(old);
  EXPECT_TRUE(b->IsSequenceRunning(fresh));
}

TEST_F(SequenceTest, StopAllStopsEverySequenceOfTheOwner) {
  Log log;
  auto* b = Spawn();
  b->StartSequence(Inner(log, 1));
  // With its child this makes three running sequences to stop, not two.
  b->StartSequence(Outer(log));
  b->StopAllSequences();
  EXPECT_EQ(world.GetScheduler().RunningCount(), 0u);
}

}  // namespace
