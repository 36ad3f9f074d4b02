/*
 * Holds the win screen's scene links and the two sequences that animate it. Node, text and image
 * pointers may be null and that part is then skipped, but entries of particles are used without a
 * test and must be set. Whether the count is still running is read from the sequence handle, so
 * there is no separate flag to keep in step.
 */
#pragma once
// LevelCompleted: the win screen with stars, points and the level's coins.

#include <array>
#include <vector>

#include "engine/scene/world.h"
#include "engine/ui/animator.h"
#include "engine/ui/image.h"

namespace engine {
class ParticleEmitter;
}

namespace session {

class LevelPlayManager;

class LevelCompleted : public engine::Behaviour {
 public:
  engine::Node* background = nullptr;
  LevelPlayManager* levelScroll = nullptr;
  std::array<engine::Image*, 3> stars_{nullptr, nullptr, nullptr};  // star1..3
  // Filled in from index 0 upwards, one for each star earned.
  std::array<engine::Image*, 3> fills_{nullptr, nullptr, nullptr};  // star1Fill..3Fill
  engine::Text* titleText = nullptr;
  engine::Text* pointsText = nullptr;
  engine::Text* coinsText = nullptr;
  engine::Node* cancelButton = nullptr;
  engine::Node* coinContainer = nullptr;
  engine::Image* popupImage = nullptr;
  engine::Image* ribbonImage = nullptr;
  // Index 0 is for a normal level, 1 for a hard one; popupSprite follows the same order.
  std::array<engine::PictureId, 2> ribbonSprite{engine::kNoPicture, engine::kNoPicture};
  std::array<engine::PictureId, 2> popupSprite{engine::kNoPicture, engine::kNoPicture};
  std::array<engine::PictureId, 2> stars{engine::kNoPicture, engine::kNoPicture};   // empty, filled
  std::array<engine::PictureId, 2> ghosts{engine::kNoPicture, engine::kNoPicture};  // hard level
  std::vector<engine::ParticleEmitter*> particles;

  void OnLevelCompletedInfo(int levelId, bool isHardLevel, int coin, int levelStar, int points);
  void NextLevel();
  void GotoHome();
  void Retry();
  void Dismiss();
  bool IsOpen() const { return background != nullptr && background->ActiveSelf(); }
  int StarsShown() const;
  // The points and the stars are still being counted in.
  bool IsCounting() const { return IsSequenceRunning(display_); }

 private:
  engine::Sequence Display(int levelId, bool isHardLevel, int coin, int levelStar, int points);
  engine::Sequence Celebrate();
  // Ends with the last star, and IsCounting with it.
  engine::SequenceHandle display_;
  engine::SequenceHandle celebration_;
};

}  // namespace session
