#pragma once
// BoardViews: the nodes and components of the board screen that PlayManager drives, built by
// the screen layout. Each is a handle, so a view destroyed with its screen reads as empty
// instead of dangling.

#include <array>

#include "engine/core/object.h"
#include "engine/scene/world.h"
#include "engine/ui/animator.h"
#include "engine/ui/layout.h"

namespace engine {
class Button;
class Image;
class ParticleEmitter;
class SkeletonPlayer;
class Text;
}  // namespace engine
namespace session {
class LevelCompleted;
class LevelLose;
class PurchaseHint;
}  // namespace session

namespace board {

struct BoardViews {
  // The board.
  engine::Handle<engine::Node> gridContainer;
  engine::Handle<engine::Node> chainObjectCreateContainer;
  engine::Handle<engine::Node> onTileBlockContainer;
  engine::Handle<engine::Node> blockMergeContainerTransform;
  engine::Handle<engine::Node> background;
  engine::Handle<engine::Node> backgroundContainer;
  engine::Handle<engine::Node> collectionFruitsSiblingIndex_3;
  engine::Handle<engine::Node> boardFrame;  // the plate behind the grid, sized with it
  engine::Handle<engine::GridLayout> containerList_1;
  engine::Handle<engine::GridLayout> containerList_2;
  engine::Handle<engine::GridLayout> collectionBlockContainer;
  engine::Handle<engine::Animator> gridAnimator;  // plays the board's appearing ("STATE" 1)

  // Moves, footer and the mayor.
  engine::Handle<engine::Text> movesCount;
  engine::Handle<engine::Animator> movesCountAnimator;
  engine::Handle<engine::ParticleEmitter> _5MovesParticles;
  engine::Handle<engine::Button> settingsButton;
  engine::Handle<engine::Button> hintButton;
  engine::Handle<engine::SkeletonPlayer> mayor;
  engine::Handle<engine::Node> handIcon;

  // The quit pop-up.
  engine::Handle<engine::Node> quitPanel;
  engine::Handle<engine::Node> quitOnInfiniteLifePanel;
  engine::Handle<engine::Node> quitOnLoseLifePanel;
  engine::Handle<engine::Animator> quitAnimator;
  engine::Handle<engine::Image> quitPopupImage;
  engine::Handle<engine::Text> quitTitle;
  engine::Handle<engine::Image> quitCloseImage;

  // Other screens of the session.
  engine::Handle<session::LevelCompleted> levelCompleted;
  engine::Handle<session::LevelLose> levelFailed;

  // Score.
  engine::Handle<engine::Image> scoreFillProgress;
  std::array<engine::Handle<engine::Node>, 3> starImage;
  engine::Handle<engine::Node> scorePopupParent;
  engine::Handle<engine::Text> movesPointText;
  engine::Handle<engine::Node> movesPointsAnimation;
  engine::Handle<engine::Node> moves_PS;
  engine::Handle<engine::Node> moves_Star_PS;

  // Hints.
  engine::Handle<engine::Node> HintPanel;
  engine::Handle<engine::Node> analogGlitch;  // the distortion over the board while a hint plays
  engine::Handle<engine::Node> hintAvailableIcon;
  engine::Handle<engine::Text> hintAvaliableCount;
  engine::Handle<engine::Node> hintPurchaseIcon;
  engine::Handle<engine::Animator> hintIconAnimator;
  engine::Handle<session::PurchaseHint> purchaseHint;
  engine::Handle<engine::Animator> handAnimator;

  // Tutorial.
  engine::Handle<engine::Animator> onBoardingMessageBoxAnimator;  // the dimming layer
  engine::Handle<engine::Animator> tutorialMessageBoxAnimator;
  engine::Handle<engine::Text> tutorialMessage;
  engine::Handle<engine::Text> buttonText;
  engine::Handle<engine::Button> tutorialButton;
};

}  // namespace board
