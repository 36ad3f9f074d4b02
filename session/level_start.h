#pragma once
// LevelStart: the start pop-up with the level's goals.

#include <array>
#include <string>
#include <vector>

#include "board/rules/records.h"
#include "engine/scene/world.h"
#include "engine/ui/animator.h"
#include "engine/ui/image.h"

namespace session {

struct GoalItem {
  engine::Node* node = nullptr;
  engine::Image* image = nullptr;
  engine::Text* countText = nullptr;
};

class LevelStart : public engine::Behaviour {
 public:
  engine::Node* background = nullptr;
  std::vector<GoalItem> fruits;
  engine::Animator* animator = nullptr;
  float animationClipToDismissPopup = 0.3f;
  engine::Text* titleText = nullptr;
  engine::Image* popupImage = nullptr;
  engine::Image* cancelImage = nullptr;  // its node's parent is the close button
  engine::Node* cancelButton = nullptr;
  std::array<engine::PictureId, 2> popupSprite{engine::kNoPicture, engine::kNoPicture};
  std::array<engine::PictureId, 2> cancelSprite{engine::kNoPicture, engine::kNoPicture};
  engine::Image* ribbonImage = nullptr;
  std::array<engine::PictureId, 2> ribbonSprite{engine::kNoPicture, engine::kNoPicture};
  float goalSpacing = 190;
  std::array<std::string, 2> TitleFonts{"bold", "bold"};
  int levelNumber = 0;
  bool playBeforeLoad = false;

  void LevelStartCollectionInfo(const board::Levels& levels, bool playBeforeLoad);
  void Play();
  void Dismiss();
  bool IsOpen() const { return background != nullptr && background->ActiveSelf(); }

 private:
  engine::Sequence Close(bool play);
};

// The pop-ups' common close: "POPUP" := 1, wait the closing animation, hide the root.
engine::Sequence ClosePopup(engine::Animator* animator, float length, engine::Node* root);
// The open: "POPUP" := 0 plays the opening animation.
void OpenPopup(engine::Animator* animator, engine::Node* root);

}  // namespace session
