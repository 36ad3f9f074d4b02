/*
 * Opens the congratulation pop-up and, on replay, lets its closing animation finish before the
 * screens are told to start all levels again, so the page never changes under a half-closed
 * pop-up.
 */
#include "session/completed_all.h"

#include "services/navigation.h"
#include "session/level_start.h"
#include "session/sounds.h"

namespace session {

using namespace engine;

void CompletedAll::ShowCongrat() {
  PlaySound("POPUS");
  OpenPopup(animator, background);
}

Sequence CompletedAll::CloseThenReplay() {
  co_await ClosePopup(animator, animationClip, background);
  if (services::Screens() != nullptr) services::Screens()->ReplayAllLevel();
}

void CompletedAll::Replay() {
  PlaySound("BUTTON_CLICK");
  StartSequence(CloseThenReplay());
}

}  // namespace session
