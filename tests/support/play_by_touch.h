/*
 * PlayToWin works in turns: it runs frames until the game can take input, queues one gesture on
 * the headless backend, then runs frames again until the play manager's state shows that the
 * gesture was taken. A queued gesture does nothing by itself, so a Swipe or Tap has to be followed
 * by RunUntil. The engine, backend and play manager are borrowed and must outlive the player.
 */
#pragma once
// Plays the level on the board by pointer input alone, as a player would: the tutorial's steps
// while its script runs (its button, then the one swipe it allows), then the stored solution
// from the move the play has reached.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "board/play_manager.h"
#include "engine/engine.h"
#include "engine/headless/headless_backend.h"
#include "engine/ui/button.h"

namespace testing_support {

class TouchPlayer {
 public:
  TouchPlayer(engine::Engine& e, engine::HeadlessBackend* h, board::PlayManager* p)
      : engine_(e), headless_(h), pm_(p) {}

  // The board must have a cell at x, y. The offset is in pixels, where y grows downwards, so DOWN
  // is +40. A `way` that is not DOWN, UP or LEFT swipes right.
  void Swipe(int x, int y, const std::string& way) {
    engine::World& w = engine_.GetWorld();
    engine::Vec2 from = w.CanvasToPixels(pm_->CellAt(x, y)->GetNode()->CanvasPosition());
    engine::Vec2 d = way == "DOWN"   ? engine::Vec2{0, 40}
                     : way == "UP"   ? engine::Vec2{0, -40}
                     : way == "LEFT" ? engine::Vec2{-40, 0}
                                     : engine::Vec2{40, 0};
    headless_->ScheduleSwipe(w.GetTime().FrameCount() + 1, from, from + d, 4);
  }
  void Tap(engine::Node* n) {
    engine::World& w = engine_.GetWorld();
    headless_->ScheduleTap(w.GetTime().FrameCount() + 1, w.CanvasToPixels(n->CanvasPosition()));
  }
  // `done` is asked before each frame and once more at the end, so a condition that already holds
  // costs no frame and one met by the last frame still counts. It must therefore bear being called
  // repeatedly.
  bool RunUntil(const std::function<bool()>& done, int max_frames) {
    for (int i = 0; i < max_frames && !done(); ++i) engine_.RunFrame();
    return done();
  }
  bool HandShown() const { return pm_->handIcon != nullptr && pm_->handIcon->ActiveInHierarchy(); }
  bool BoxOpen() const {
    return pm_->MessageBox() != nullptr && pm_->MessageBox()->ActiveInHierarchy();
  }

  // Plays until `won` holds; fails the test where the game refuses what the player does.
  ::testing::AssertionResult PlayToWin(const std::function<bool()>& won) {
    for (int turn = 0; turn < 60; ++turn) {
      bool ready = RunUntil(
          [&] {
            // The box counts as ready once its button has a listener, because a tap before that
            // would reach nobody.
            return won() ||
                   (pm_->isBlockGenerated &&
                    (HandShown() || (BoxOpen() && pm_->tutorialButton->ListenerCount() > 0))) ||
                   (pm_->CurrentTutorialStep() == nullptr && pm_->isMovesStart &&
                    pm_->isBlockGenerated);
          },
          2400);
      if (won()) return ::testing::AssertionSuccess();
      if (!ready) return ::testing::AssertionFailure() << "the board never took input";
      const board::HandMovement* m = pm_->CurrentTutorialStep();
      if (pm_->isTutorialLevel && m != nullptr && HandShown()) {
        // A longer step list is the proof that the game accepted the swipe.
        size_t before = pm_->playerLevelSteps.size();
        Swipe(m->selectableBlock.x, m->selectableBlock.y, m->swipeDirection);
        if (!RunUntil([&] { return pm_->playerLevelSteps.size() > before; }, 30)) {
          return ::testing::AssertionFailure()
                 << "tutorial step " << pm_->tutorialStep << " refused its swipe";
        }
        // Without this wait the next turn could see the same hand and repeat the step.
        RunUntil([&] { return !HandShown() || won(); }, 30);
      } else if (pm_->isTutorialLevel && BoxOpen()) {
        Tap(pm_->tutorialButton->GetNode());
        // The condition never holds, so this simply runs three frames, enough for the tap queued
        // for the next one to be delivered.
        RunUntil([] { return false; }, 3);
      } else {
        // With 20 moves at the start and 17 left, `used` is 3 and hintStep[3], the fourth stored
        // move, comes next.
        auto used = static_cast<size_t>(board::PlayManager::Instance()->numberOfMoves -
                                        board::PlayManager::Instance()->currentMoves);
        if (used >= pm_->hintStep.size()) break;  // the last swipe is made: the win follows
        const board::HintStep& s = pm_->hintStep[used];
        Swipe(s.x, s.y, s.direction);
        if (!RunUntil([&] { return !pm_->isMovesStart; }, 30)) {
          return ::testing::AssertionFailure() << "solution move " << used << " was refused";
        }
      }
    }
    if (RunUntil(won, 2400)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the level was not won";
  }

 private:
  engine::Engine& engine_;
  engine::HeadlessBackend* headless_;
  board::PlayManager* pm_;
};

}  // namespace testing_support
