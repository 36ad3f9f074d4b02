// PlayManager: tutorial scripts. Each step shows a message, then (unless it is only a message)
// a hand drags the one block the player may swipe; the board stays covered around it until the
// script's last step, after which the level is played normally.
//
// Sections: message, where the box stands, hand, steps, the box over a match.

#include <algorithm>
#include <cmath>

#include "board/play_manager.h"
#include "engine/ui/button.h"

namespace board {

using namespace engine;

namespace {
constexpr float kHandSpeed = 12 * World::kCanvasUnitsPerWorldUnit;  // canvas units a second

// The press and release animations grow the hand a little beyond its picture.
constexpr float kHandReach = 1.2f;

// Keeps the box apart from the goal panel, whose badges hang a little below it.
constexpr float kBoxBelowGoals = 24;

// The axis-aligned rectangle that `r` covers once moved by `t`.
Rect Bounds(const Rect& r, const Affine& t) {
  Vec2 lo = t.Apply({r.x, r.y});
  Vec2 hi = lo;
  for (Vec2 c : {Vec2{r.x + r.w, r.y}, Vec2{r.x, r.y + r.h}, Vec2{r.x + r.w, r.y + r.h}}) {
    Vec2 p = t.Apply(c);
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y)};
  }
  return {lo.x, lo.y, hi.x - lo.x, hi.y - lo.y};
}

Rect CanvasBounds(const Node* n) {
  return Bounds(n->LocalRect(), n->CanvasTransform());
}

// The rectangles of a node and of its shown descendants, in the own space of `space`.
void CollectBounds(const Node* n, const Node* space, std::vector<Rect>& out) {
  out.push_back(Bounds(n->LocalRect(), space->CanvasTransform().Inverse() * n->CanvasTransform()));
  for (size_t i = 0; i < n->ChildCount(); ++i) {
    const Node* child = n->Child(i);
    if (child->ActiveSelf() && !child->IsDestroyed()) CollectBounds(child, space, out);
  }
}

Rect Union(const Rect& a, const Rect& b) {
  float x = std::min(a.x, b.x), y = std::min(a.y, b.y);
  return {x, y, std::max(a.x + a.w, b.x + b.w) - x, std::max(a.y + a.h, b.y + b.h) - y};
}

// Area two rectangles share; rectangles that only touch share none.
float SharedArea(const Rect& a, const Rect& b) {
  float w = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
  float h = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
  return w > 0 && h > 0 ? w * h : 0;
}

void SetState(Animator* a, int state) {
  if (a != nullptr) a->SetInteger("STATE", state);
}
void Front(Node* n) {
  if (n != nullptr) n->SetAsLastSibling();
}
}  // namespace

Node* PlayManager::MessageBox() const {
  return tutorialMessage != nullptr ? tutorialMessage->GetNode()->Parent() : nullptr;
}

Node* PlayManager::DimmingLayer() const {
  return onBoardingMessageBoxAnimator != nullptr ? onBoardingMessageBoxAnimator->GetNode()
                                                 : nullptr;
}

const HandMovement* PlayManager::CurrentTutorialStep() const {
  if (levelData == nullptr || !levelData->tutorial.handMovement) return nullptr;
  const auto& list = *levelData->tutorial.handMovement;
  if (tutorialStep < 0 || static_cast<size_t>(tutorialStep) >= list.size()) return nullptr;
  return &list[static_cast<size_t>(tutorialStep)];
}

void PlayManager::HideTutorialMessage() {
  if (Node* box = MessageBox()) box->SetActive(false);
  if (Node* dim = DimmingLayer()) dim->SetActive(false);
  if (handIcon != nullptr) handIcon->SetActive(false);
}

// ---- Message -----------------------------------------------------------------------------

void PlayManager::ShowTutorialMessage(bool isSwipAudioPlay) {
  StartSequence(ShowTutorialMessageSequence(isSwipAudioPlay));
}

Sequence PlayManager::ShowTutorialMessageSequence(bool isSwipAudioPlay) {
  ActivateFooter(false);
  isTutorialLevel = true;
  if (handIcon != nullptr) handIcon->SetActive(false);
  co_await WaitUntil([this] { return isBlockGenerated; });
  const HandMovement* step = CurrentTutorialStep();
  if (step == nullptr) co_return;
  const HandMovement m = *step;
  PlaceTutorialMessage(m);
  Node* dim = DimmingLayer();
  Front(dim);
  // The board stays in front of the dimming: its blocks carry their own covers.
  if (gridContainer != nullptr) Front(gridContainer->Parent());
  if (m.message.empty()) {
    isSwipAudioPlay = false;
  } else if (dim != nullptr) {
    dim->SetActive(true);
  }
  if (Node* box = MessageBox()) {
    Front(box);
    box->SetActive(true);
  }
  if (tutorialMessage != nullptr) tutorialMessage->text = m.message;
  if (buttonText != nullptr) buttonText->text = m.buttonText;
  if (tutorialButton != nullptr) {
    tutorialButton->RemoveAllListeners();
    tutorialButton->AddListener([this] { OnDismissTutorials(); });
  }
  BlockCovers();
  if (isSwipAudioPlay && playSound) playSound("SWIPE");
  if (m.isMessageAndActionTogether) {
    Front(collectionFruitsSiblingIndex_3);
    SetMovesText("-");
    SetState(tutorialMessageBoxAnimator, 3);
    SetState(onBoardingMessageBoxAnimator, 0);
    if (!m.isOnlyMessage) TutorialHint(m);
  } else {
    SetMovesText("-");
    if (!m.isOnlyMessage) Front(collectionFruitsSiblingIndex_3);
    SetState(tutorialMessageBoxAnimator, 1);
    SetState(onBoardingMessageBoxAnimator, 0);
  }
  if (m.isMovesHighlighted) SetMovesText(std::to_string(currentMoves));
}

void PlayManager::OnDismissTutorials() {
  if (playSound) playSound("BUTTON_CLICK");
  const HandMovement* step = CurrentTutorialStep();
  if (step == nullptr) return;
  const HandMovement m = *step;
  if (!m.isMessageBoxContinue) {
    SetState(tutorialMessageBoxAnimator, m.isMessageAndActionTogether ? 4 : 2);
    SetState(onBoardingMessageBoxAnimator, 1);
    if (playSound) playSound("SWIPE");
  }
  // One press per box: a second tap while it closes would run the step twice.
  if (tutorialButton != nullptr) tutorialButton->RemoveAllListeners();
  StartSequence(OnWaitToDismissTutorials(m));
}

Sequence PlayManager::OnWaitToDismissTutorials(HandMovement m) {
  co_await WaitSeconds(tutorialAnimationClip);
  SetState(tutorialMessageBoxAnimator, 0);
  SetState(onBoardingMessageBoxAnimator, 1);
  co_await WaitSeconds(tutorialAnimationClipidle);
  if (Node* box = MessageBox()) box->SetActive(false);
  if (m.isOnlyMessage) {
    if (m.isMovesHighlighted) {
      SetMovesText(std::to_string(currentMoves));
      ActivateFooter(true);
    }
    NextTutorialStep();
  } else {
    TutorialHint(m);
  }
}

// ---- Where the box stands ----------------------------------------------------------------

std::vector<Rect> PlayManager::TutorialStepFootprint(const HandMovement& m) const {
  std::vector<Rect> taken;
  if (m.isOnlyMessage) return taken;  // no hand, and nothing is brought forward
  std::vector<Cell> cells = m.highlightedBlock;
  cells.insert(cells.end(), m.highlightedGrids.begin(), m.highlightedGrids.end());
  cells.insert(cells.end(), {m.swipeFrom, m.swipeTo, m.selectableBlock});
  for (const Cell& c : cells) {
    if (GridCell* g = CellAt(c.x, c.y)) taken.push_back(CanvasBounds(g->GetNode()));
  }
  Vec2 start, end;
  if (handIcon != nullptr && TutorialHandPath(m, start, end)) {
    // The hand's picture hangs off its fingertip; on its way it sweeps the span of both ends.
    Rect r = handIcon->LocalRect();
    Rect at{r.x * kHandReach, r.y * kHandReach, r.w * kHandReach, r.h * kHandReach};
    Rect from{start.x + at.x, start.y + at.y, at.w, at.h};
    Rect to{end.x + at.x, end.y + at.y, at.w, at.h};
    taken.push_back(Union(from, to));
  }
  return taken;
}

// The box stays where the layout put it, beside the mayor below the board, unless the step works
// there (a swipe on the bottom rows, whose hand hangs below the board). Then it goes under the
// goal panel, and failing that below all the step covers; with no clear place, where it hides
// the least.
void PlayManager::PlaceTutorialMessage(const HandMovement& m) {
  Node* box = MessageBox();
  if (box == nullptr || box->Parent() == nullptr) return;
  if (!messageBoxHome_) messageBoxHome_ = box->position;
  box->position = *messageBoxHome_;
  const std::vector<Rect> taken = TutorialStepFootprint(m);
  if (taken.empty()) return;
  // The box and what it holds (its button overhangs it), measured at rest: the open and close
  // animations only scale and fade it about its pivot.
  const Vec2 pivot = box->CanvasPosition();
  std::vector<Rect> parts;
  CollectBounds(box, box, parts);
  for (Rect& r : parts) r = {r.x + pivot.x, r.y + pivot.y, r.w, r.h};
  const Rect home = parts.front();
  Rect reach = home;
  for (const Rect& r : parts) reach = Union(reach, r);

  const Rect screen = CanvasBounds(box->Parent());
  float top = screen.y + screen.h;
  if (collectionFruitsSiblingIndex_3 != nullptr && collectionFruitsSiblingIndex_3->ActiveSelf())
    top = std::min(top, CanvasBounds(collectionFruitsSiblingIndex_3.Get()).y);
  float lowest = top, highest = screen.y;
  for (const Rect& r : taken) {
    lowest = std::min(lowest, r.y);
    highest = std::max(highest, r.y + r.h);
  }
  // Under the goal panel, a little apart from it unless the step reaches up to there; or just
  // below the lowest point of the step.
  const float under_goals = std::clamp(highest, top - kBoxBelowGoals - home.h, top - home.h);
  std::vector<float> shifts{0};
  for (float bottom : {under_goals, lowest - home.h}) {
    float dy = bottom - home.y;
    if (reach.y + dy >= screen.y && reach.y + reach.h + dy <= screen.y + screen.h)
      shifts.push_back(dy);
  }
  float best_dy = 0, best_hidden = -1;
  for (float dy : shifts) {
    float hidden = 0;
    for (const Rect& p : parts) {
      for (const Rect& r : taken) hidden += SharedArea({p.x, p.y + dy, p.w, p.h}, r);
    }
    if (best_hidden < 0 || hidden < best_hidden) {
      best_dy = dy;
      best_hidden = hidden;
    }
    if (hidden == 0) break;
  }
  box->SetCanvasPosition({pivot.x, pivot.y + best_dy});
}

// ---- Hand --------------------------------------------------------------------------------

bool PlayManager::TutorialHandPath(const HandMovement& m, Vec2& start, Vec2& end) const {
  GridCell* a = CellAt(m.swipeFrom.x, m.swipeFrom.y);
  GridCell* b = CellAt(m.swipeTo.x, m.swipeTo.y);
  if (a == nullptr || b == nullptr) return false;
  start = a->GetNode()->CanvasPosition();
  end = b->GetNode()->CanvasPosition();
  // The drag ends at the edge of the target cell that faces the start.
  Rect r = b->GetNode()->LocalRect();
  Affine to_canvas = b->GetNode()->CanvasTransform();
  Vec2 lower_left = to_canvas.Apply({r.x, r.y});
  Vec2 upper_right = to_canvas.Apply({r.x + r.w, r.y + r.h});
  if (a->x < b->x) {
    end.x = lower_left.x;
  } else if (a->x > b->x) {
    end.x = upper_right.x;
  } else if (b->y < a->y) {
    end.y = upper_right.y;
  } else if (b->y > a->y) {
    end.y = lower_left.y;
  }
  return true;
}

void PlayManager::TutorialHint(const HandMovement& m) {
  Vec2 start, end;
  if (!TutorialHandPath(m, start, end)) return;
  BlockCovers();
  Block* chosen = nullptr;
  for (auto& h : blocks) {
    Block* blk = h.Get();
    if (blk != nullptr && blk->blockData != nullptr && blk->blockData->x == m.selectableBlock.x &&
        blk->blockData->y == m.selectableBlock.y) {
      chosen = blk;
      blk->swipingDirection = m.swipeDirection;
      break;
    }
  }
  StopSequence(handCoroutine);
  handCoroutine = StartSequence(DragHand(start, end, chosen, "", m));
}

Sequence PlayManager::DragHand(Vec2 start, Vec2 end, Handle<Block> block, std::string,
                               HandMovement m) {
  IsBlockSelect = false;
  for (const Cell& c : m.highlightedGrids) {
    for (auto& h : gridCells) {
      GridCell* g = h.Get();
      if (g != nullptr && g->gridCellData.x == c.x && g->gridCellData.y == c.y) {
        Front(g->instiatedObject.Get());
      }
    }
  }
  for (const Cell& c : m.highlightedBlock) {
    for (auto& h : blocks) {
      Block* blk = h.Get();
      if (blk == nullptr || blk->blockData == nullptr || blk->blockData->x != c.x ||
          blk->blockData->y != c.y) {
        continue;
      }
      blk->CoverUncoverBlock(false);
      if (OnTileBlock(blk->Kind()) && gridContainer != nullptr) {
        blk->GetNode()->SetParent(gridContainer, true);
      }
      Front(blk->GetNode());
    }
  }
  if (block) {
    block->isSelectable = true;
    block->CoverUncoverBlock(false);  // the one block to touch is never hidden under its cover
  }
  if (chainObjectCreateContainer != nullptr) Front(chainObjectCreateContainer);
  Front(handIcon);
  Vec2 delta = end - start;
  float length = std::sqrt(delta.x * delta.x + delta.y * delta.y);
  for (;;) {
    if (IsBlockSelect) co_return;
    if (handIcon != nullptr) {
      handIcon->SetCanvasPosition(start);
      handIcon->SetActive(true);
    }
    SetState(handAnimator, 0);
    co_await WaitSeconds(handAnimationClip);
    double t0 = GetTime().GameTime();
    while (length * length >= 1e-10f) {
      float f = std::clamp(static_cast<float>(GetTime().GameTime() - t0) * kHandSpeed / length,
                           0.0f, 1.0f);
      if (handIcon != nullptr) handIcon->SetCanvasPosition(start + delta * f);
      if (f >= 1) break;
      co_await NextFrame();
    }
    SetState(handAnimator, 1);
    co_await WaitSeconds(2);
  }
}

void PlayManager::OnBlockSelected() {
  IsBlockSelect = true;
  if (handIcon != nullptr) handIcon->SetActive(false);
}

void PlayManager::OnDeselection() {
  if (const HandMovement* m = CurrentTutorialStep()) TutorialHint(*m);
}

// ---- Steps -------------------------------------------------------------------------------

void PlayManager::EndScript() {
  // The last step is done: the board is uncovered and every block takes touches again.
  if (Node* dim = DimmingLayer()) dim->SetActive(false);
  for (auto& h : blocks) {
    if (Block* b = h.Get()) {
      b->CoverUncoverBlock(false);
      b->isSelectable = true;
    }
  }
}

void PlayManager::NextTutorialStep() {
  if (!tutorial || tutorialStep < 0 || static_cast<size_t>(tutorialStep) >= tutorial->size())
    return;
  const HandMovement item = (*tutorial)[static_cast<size_t>(tutorialStep)];
  ++tutorialStep;
  bool sound = false;
  if (static_cast<size_t>(tutorialStep) < tutorial->size()) {
    if (!item.isMessageBoxContinue) {
      if (Node* dim = DimmingLayer()) dim->SetActive(false);
      sound = true;
    }
    if (handIcon != nullptr) handIcon->SetActive(false);
    const HandMovement& next = (*tutorial)[static_cast<size_t>(tutorialStep)];
    if (next.message.empty()) {
      TutorialHint(next);
    } else {
      ShowTutorialMessage(sound);
    }
    return;
  }
  EndScript();
  isTutorialLevel = false;
  // Free play: the player may ask for a hint or leave from here on.
  ActivateFooter(true);
  ArrangeHintButtons();
}

Sequence PlayManager::TutorialAfterMove() {
  const HandMovement* step = CurrentTutorialStep();
  if (step == nullptr) co_return;
  const HandMovement m = *step;
  Node* box = MessageBox();
  if (m.isMessageAndActionTogether && !m.isMessageBoxContinue) {
    SetState(tutorialMessageBoxAnimator, 4);
    SetState(onBoardingMessageBoxAnimator, 1);
    co_await WaitSeconds(tutorialAnimationClip);
    if (box != nullptr && m.message3.empty()) box->SetActive(false);
  }
  if (!m.message3.empty()) {
    PlaceTutorialMessage(m);
    if (box != nullptr) {
      Front(box);
      box->SetActive(true);
    }
    if (tutorialMessage != nullptr) tutorialMessage->text = m.message3;
    // The result message has no button of its own to press.
    if (tutorialButton != nullptr) tutorialButton->RemoveAllListeners();
    SetState(tutorialMessageBoxAnimator, 3);
    SetState(onBoardingMessageBoxAnimator, 0);
    if (!m.isMessageBoxContinue) {
      co_await WaitSeconds(3);
      SetState(tutorialMessageBoxAnimator, 4);
      SetState(onBoardingMessageBoxAnimator, 1);
      co_await WaitSeconds(tutorialAnimationClip + 0.1);
      if (box != nullptr) box->SetActive(false);
    }
  }
  if (tutorial && static_cast<size_t>(tutorialStep) + 1 == tutorial->size()) {
    EndScript();
    isTutorialLevel = false;
    if (!IsAllElementCollected()) SetMovesText(std::to_string(currentMoves));
  }
}

// ---- The box over a match ----------------------------------------------------------------

void PlayManager::ShowTutorialMessage(const std::string& message, const std::string& label) {
  if (const HandMovement* m = CurrentTutorialStep()) PlaceTutorialMessage(*m);
  if (Node* dim = DimmingLayer()) dim->SetActive(true);
  if (Node* box = MessageBox()) {
    Front(box);
    box->SetActive(true);
  }
  if (tutorialMessage != nullptr) tutorialMessage->text = message;
  if (buttonText != nullptr) buttonText->text = label;
  SetState(tutorialMessageBoxAnimator, 1);
  SetState(onBoardingMessageBoxAnimator, 0);
}

Sequence PlayManager::CloseMatchMessage() {
  SetState(tutorialMessageBoxAnimator, 2);
  SetState(onBoardingMessageBoxAnimator, 1);
  co_await WaitSeconds(tutorialAnimationClip);
  if (Node* box = MessageBox()) box->SetActive(false);
}

}  // namespace board
