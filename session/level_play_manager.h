#pragma once
// LevelPlayManager: from a chosen level to a running play (the three roads), and what follows
// a win.

#include "board/rules/records.h"
#include "engine/scene/world.h"

namespace session {

class LevelStart;
class CompletedAll;

class LevelPlayManager : public engine::Behaviour {
 public:
  LevelStart* levelStart = nullptr;
  CompletedAll* completedAll = nullptr;

  void PlayTargetedLevel(int levelNumber, bool isNextPlay);
  engine::Sequence LoadBoard(int levelNumber, bool isNextPlay);
  void PlaySelectedLevel(const board::Levels& levelsData);
  void PlayNextSelectedLevel(const board::Levels& levelsData);
  void PlayNextLevel();
  engine::Sequence PlayTutorialLevels();
  void OnNextPlay(const board::Levels* levels);
};

}  // namespace session
