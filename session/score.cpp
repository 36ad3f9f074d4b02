// PlayManager: score, the bar and its stars, the points pop-ups and the moves left at a win.

#include "board/rules/score.h"

#include <algorithm>

#include "board/play_manager.h"
#include "engine/ui/image.h"

namespace board {

using namespace engine;

// This target is the full measure for ScoreFill, so it has to be set before any points are
// counted.
void PlayManager::ScorePartition(const Levels& levels) {
  totalstarProgressScore = TargetScore(levels.levelData);
}

// Larger amounts count in larger steps to keep the animation short. 40 points go by 10 and take 5
// passes (0 to 40), while 300 go by 80 and take 4 (0, 80, 160, 240).
int PlayManager::AdditionalIncrementScore(int amount) {
  if (amount < 50) return 10;
  if (amount < 100) return 20;
  if (amount < 300) return 50;
  if (amount < 500) return 80;
  return 120;
}

float PlayManager::BarFill() const {
  return scoreFillProgress != nullptr ? scoreFillProgress->fill_amount : 0.0f;
}

Sequence PlayManager::SetScore(int amount) {
  const int step = AdditionalIncrementScore(amount);
  int v = playingScore;
  // The target is read again at every pass: counts running side by side add up.
  while (v <= playingScore + amount) {
    if (scoreFillProgress != nullptr)
      scoreFillProgress->fill_amount = ScoreFill(v, totalstarProgressScore);
    co_await WaitSeconds(0.01);
    v += step;
  }
  // Added only once the count is over, so a caller that awaits SetScore starts its next count from
  // the full total.
  playingScore += amount;
  // The markers follow the score earned, as the win's stars do, not the last counted step.
  int shown = StarsFromFill(ScoreFill(playingScore, totalstarProgressScore));
  // Markers are only switched on here; DismissProgress switches them off.
  for (int i = 0; i < shown; ++i) {
    if (starImage[static_cast<size_t>(i)] != nullptr)
      starImage[static_cast<size_t>(i)]->SetActive(true);
  }
}

// Shows the points of one match, then adds them to the score. Hidden pop-ups are reused and a new
// one is made only when all are in use, so the pool grows to the largest number shown at once.
// Points count even if no pop-up can be had.
Sequence PlayManager::InstiateScoreAnimation(Vec2 position, int mergeCount) {
  if (isHintPlay) co_return;
  Node* pop = nullptr;
  for (auto& h : scoreObject) {
    if (Node* n = h.Get(); n != nullptr && !n->ActiveSelf()) {
      pop = n;
      break;
    }
  }
  if (pop == nullptr && scorePopupPrefab && scorePopupParent != nullptr) {
    pop = scorePopupPrefab(scorePopupParent);
    scoreObject.emplace_back(pop);
  }
  Text* text = nullptr;
  if (pop != nullptr) {
    pop->SetAsLastSibling();
    pop->SetCanvasPosition(position);
    if (pop->ChildCount() > 0 && pop->Child(0)->ChildCount() > 0) {
      text = pop->Child(0)->Child(0)->GetComponent<Text>();
    }
    if (text != nullptr) text->text.clear();
    pop->SetActive(true);
  }
  const int points = MatchPoints(mergeCount, levelData != nullptr ? levelData->blockPoints : 0);
  if (text != nullptr) text->text = std::to_string(points) + "+";
  // The node may be destroyed during the wait; the handle lets that be checked, which a plain
  // pointer would not.
  Handle<Node> hp = pop;
  co_await WaitSeconds(scoreAnimationClip);
  if (hp) hp->SetActive(false);
  co_await SetScore(points);  // awaited, so the pop-up's sequence runs until its points are in
}

void PlayManager::CountMatchPoints(SequenceHandle popup) {
  // Finished sequences are dropped at each addition, so the list does not grow over a level.
  std::erase_if(match_points_, [this](SequenceHandle h) { return !IsSequenceRunning(h); });
  match_points_.push_back(popup);
}

bool PlayManager::MatchPointsPending() const {
  return std::any_of(match_points_.begin(), match_points_.end(),
                     [this](SequenceHandle h) { return IsSequenceRunning(h); });
}

// Turns each move left into xPoint points, one after another. With 2 moves the label shows 1, then
// 0, and xPoint is added twice; with none the loop is skipped. It counts on a local copy and
// leaves currentMoves as it was.
Sequence PlayManager::ConvertMovesToPoint() {
  const int xPoint = levelData != nullptr ? levelData->xPoint : 0;
  if (movesPointText != nullptr) movesPointText->text = std::to_string(xPoint);
  auto show = [this](bool ps, bool star, bool label) {
    if (moves_PS != nullptr) moves_PS->SetActive(ps);
    if (moves_Star_PS != nullptr) moves_Star_PS->SetActive(star);
    if (movesPointsAnimation != nullptr) movesPointsAnimation->SetActive(label);
  };
  show(false, false, false);
  int n = currentMoves;
  while (n - 1 >= 0) {
    --n;
    show(true, false, false);
    if (playSound) playSound("MOVE_TO_POINT");
    co_await WaitSeconds(0.1);
    show(true, true, true);
    SetMovesText(std::to_string(n));
    co_await SetScore(xPoint);
    co_await WaitSeconds(0.02);
    show(false, false, false);
  }
  show(false, false, false);
}

void PlayManager::DismissProgress() {
  if (scoreFillProgress != nullptr) scoreFillProgress->fill_amount = 0;
  for (Node* s : starImage) {
    if (s != nullptr) s->SetActive(false);
  }
}

// Hides the pop-ups but leaves their sequences running, so points still under way are added. The
// hidden nodes are free for reuse at once.
void PlayManager::HideScorePopups() {
  for (auto& h : scoreObject) {
    if (Node* n = h.Get()) n->SetActive(false);
  }
}

}  // namespace board
