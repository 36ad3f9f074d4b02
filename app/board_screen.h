#pragma once
// The game-board screen: every node of the board, goal panel and effects, the templates the
// board copies, and the controllers wired to them.

#include "engine/scene/world.h"

namespace board {
class PlayManager;
class GameUtility;
class AnimationCurve;
}  // namespace board

namespace app {

struct BoardScreen {
  engine::Node* root = nullptr;
  board::PlayManager* playManager = nullptr;
  board::GameUtility* gameUtility = nullptr;
  board::AnimationCurve* animationCurve = nullptr;
};

// Builds the screen under the canvas root. The picture catalogue is loaded at once.
BoardScreen BuildBoardScreen(engine::World& world);

// Sound keys of the board, mapped to the game's recipes (which it hands to the audio player).
void LoadBoardSounds(engine::World& world);

}  // namespace app
