// PlayManager: match resolution. The board model resolved the whole move when the swipe
// started; this plays its events in order with the effects, sounds and waits of each step.

#include "board/animation_curve.h"
#include "board/event_cues.h"
#include "board/game_utility.h"
#include "board/play_manager.h"
#include "board/rules/kinds.h"
#include "engine/ui/animator.h"
#include "engine/ui/button.h"

namespace board {
using rules::Pos;

using namespace engine;
using rules::Event;
using rules::EventType;

namespace {
// Index of a colour's prefab in blockMergePrefabs, so these numbers must agree with the order in
// which that list is filled. MatchColour::None falls through to 7, one past the last coloured
// slot: with seven prefabs in the list, InstiateMergeBlock finds 7 >= 7 and creates nothing.
size_t ColourSlot(MatchColour c) {
  switch (c) {
    case MatchColour::Green: return 0;
    case MatchColour::Yellow: return 1;
    case MatchColour::Orange: return 2;
    case MatchColour::Purple: return 3;
    case MatchColour::Red: return 4;
    case MatchColour::Blue: return 5;
    case MatchColour::Pink: return 6;
    case MatchColour::None: break;
  }
  return 7;
}
}  // namespace

// Returns null when the kind has no slot in the list, the slot's prefab is empty or the container
// is missing. The node is not cleaned up here: DestroyObJect keeps the returned pointer and
// destroys the node itself after its wait.
Node* PlayManager::InstiateMergeBlock(std::string_view blockType, Vec2 at) {
  size_t slot = ColourSlot(KindMatchColour(blockType));
  if (slot >= blockMergePrefabs.size() || !blockMergePrefabs[slot] ||
      blockMergeContainerTransform == nullptr) {
    return nullptr;
  }
  Node* fx = blockMergePrefabs[slot](blockMergeContainerTransform);
  fx->SetCanvasPosition(at);
  if (fx->ChildCount() > 0) {
    if (auto* sp = fx->Child(0)->GetComponent<SkeletonPlayer>())
      sp->SetAnimation(0, "animation", false);
  }
  return fx;
}

// Reuses the first inactive node of the pool and creates a new one only when all are showing. The
// node handed out is placed and given its picture but is still inactive, and the caller must
// switch it on. If no node can be had, out keeps its old value.
void PlayManager::TakeBlast(std::string_view kind, Vec2 at, Handle<Node>& out) {
  Node* blast = nullptr;
  for (auto& h : blastBlockAnimation) {
    // Being inactive is the only mark of a free node. A caller must therefore activate its blast
    // before it waits, or the next call would hand out the same node again.
    if (Node* n = h.Get(); n != nullptr && !n->ActiveSelf()) {
      blast = n;
      break;
    }
  }
  if (blast == nullptr && blastBlockAnimationPrefab && blockMergeContainerTransform != nullptr) {
    blast = blastBlockAnimationPrefab(blockMergeContainerTransform);
    blast->SetActive(false);
    blastBlockAnimation.emplace_back(blast);
  }
  if (blast == nullptr) return;
  blast->SetCanvasPosition(at);
  if (blast->ChildCount() > 0) {
    if (auto* img = blast->Child(0)->GetComponent<Image>()) {
      img->picture = GameUtility::Instance() != nullptr ? GameUtility::Instance()->GetSprite(kind)
                                                        : kNoPicture;
    }
  }
  out = blast;
}

Sequence PlayManager::HideAfterFrame(Handle<Node> n) {
  co_await NextFrame();
  if (n) n->SetActive(false);
}

Sequence PlayManager::DestroyAfter(Handle<Node> n, double seconds) {
  co_await WaitSeconds(seconds);
  if (n) GetWorld()->Destroy(n.Get());
}

// Takes the event by value because PlayEvents starts this without waiting for it, so it can
// outlive the event list the event came from.
Sequence PlayManager::DestroyObJect(Event e) {
  GridCell* cell = CellAt(e.cell.x, e.cell.y);
  Block* b = BlockOf(e.block);
  if (cell != nullptr) cell->ChangeAnimationState(1);
  if (b == nullptr) co_return;
  // Read before the block is removed, since both the flight and the blast start from this spot.
  Vec2 at = b->GetNode()->CanvasPosition();
  Handle<Block> hb = b;
  Handle<GridCell> hc = cell;
  if (e.removal == rules::Removal::FlyToGoal) {
    ChefCollection* slot = SlotFor(e.kind);
    AnimationCurve* curve = AnimationCurve::Instance();
    if (slot != nullptr && curve != nullptr) {
      Handle<ChefCollection> hs = slot;
      // Counted before the flight starts and lowered in the landing callback, so PlayEvents can
      // hold the end of the move. Three goal blocks in the air make it 3, and the move goes on
      // once it is back at 0.
      ++icons_in_flight_;
      PictureId sprite = GameUtility::Instance() != nullptr
                             ? GameUtility::Instance()->GetSprite(slot->blockType)
                             : kNoPicture;
      curve->Collect(
          1, sprite, at, slot->GetNode(),
          [hb](bool) {
            if (hb) hb->Remove();
          },
          e.flag,
          [hs](bool) {
            if (hs) hs->OnLastCollectOnSet();
          },
          [this, hs] {
            if (hs) hs->OnCollect();
            // Lowered even if the slot is gone by now, otherwise the wait in PlayEvents would
            // never finish.
            --icons_in_flight_;
          });
    } else {
      // With no slot or no curve there is no flight to wait for: the block goes at once, and a
      // slot that exists is credited directly.
      b->Remove();
      if (slot != nullptr) slot->OnCollect();
    }
    if (hc) hc->ResetBlock();
    co_return;
  }
  Handle<Node> blast;
  TakeBlast(e.kind, at, blast);
  Node* fx = e.removal == rules::Removal::Blast ? InstiateMergeBlock(e.kind, at) : nullptr;
  b->Remove();
  if (blast) blast->SetActive(true);
  // The blast shows for one frame, then goes back to the pool, and only then is the cell emptied.
  co_await NextFrame();
  if (blast) blast->SetActive(false);
  if (hc) hc->ResetBlock();
  if (fx != nullptr) {
    co_await WaitSeconds(1.5);
    GetWorld()->Destroy(fx);
  }
}

// Zeroes the icon count by hand, so nothing waits for landings that StopAnimation cuts off.
void PlayManager::ClearResolution() {
  resolving_ = false;
  move_in_flight_ = false;
  icons_in_flight_ = 0;
  if (AnimationCurve::Instance() != nullptr) AnimationCurve::Instance()->StopAnimation();
}

Sequence PlayManager::OnBlockSwipingCompleted(Handle<Block> block, rules::MoveResult move) {
  co_await PlayEvents(block, std::move(move));
}

// Plays the events strictly in order: a wait inside a case holds back all later events, while
// removals run alongside. After the loop it waits for icons and the end hold, reopens the board
// and starts validation.
Sequence PlayManager::PlayEvents(Handle<Block> moved, rules::MoveResult move) {
  resolving_ = true;
  SyncDeepCopy();
  // Copied once, so the whole move is treated alike even if isHintPlay changes during one of the
  // waits.
  const bool hint = isHintPlay;
  const std::vector<Event>& ev = move.events;
  const Event* end = nullptr;
  double end_not_before = 0;
  bool jokers_in_check = false;
  for (size_t i = 0; i < ev.size(); ++i) {
    const Event& e = ev[i];
    Block* b = BlockOf(e.block);
    switch (e.type) {
      case EventType::JokerTakesKind:
        if (b != nullptr) {
          // Waited for, so the joker has finished its change before a following match is shown.
          SequenceHandle h = b->StartSequence(b->ChangeBlockData(e.kind));
          co_await WaitFor(h);
        }
        jokers_in_check = true;
        break;
      case EventType::MatchCheck: jokers_in_check = false; break;
      case EventType::NoMatch:
        if (b != nullptr) b->SetBlockMotionStatus(false);
        co_await WaitSeconds(0.2);
        break;
      case EventType::MatchFound: {
        if (jokers_in_check) co_await WaitSeconds(0.1);
        DeHighlightedHint(30);
        if (std::string_view sound = EventSound(e); !sound.empty() && playSound) playSound(sound);
        // The step index is checked against both ends of the list before it is used. Only a step
        // with a second message pauses the match.
        if (isTutorialLevel && tutorial && tutorialStep >= 0 &&
            static_cast<size_t>(tutorialStep) < tutorial->size() &&
            !(*tutorial)[static_cast<size_t>(tutorialStep)].message2.empty()) {
          const HandMovement& step = (*tutorial)[static_cast<size_t>(tutorialStep)];
          co_await WaitSeconds(0.3);
          ShowTutorialMessage(step.message2, step.buttonText);
          co_await WaitSeconds(0.2);
          for (Pos p : e.cells) {
            if (GridCell* c = CellAt(p.x, p.y); c != nullptr && c->GetBlock() != nullptr) {
              c->GetBlock()->ChangeAnimationState(10);
            }
          }
          tutorial_go_ = false;
          // Kept in a member because the button's listener runs later and reaches the cells
          // through this.
          matched_cells_ = e.cells;
          // The box's button now lets the match go on.
          if (tutorialButton != nullptr) {
            tutorialButton->RemoveAllListeners();
            tutorialButton->AddListener([this] {
              if (tutorial_go_) return;
              tutorial_go_ = true;
              for (Pos p : matched_cells_) {
                if (GridCell* c = CellAt(p.x, p.y); c != nullptr && c->GetBlock() != nullptr) {
                  c->GetBlock()->ChangeAnimationState(11);
                }
              }
            });
            // Only the button can set the flag, so without a button the match goes on with no
            // wait.
            co_await WaitUntil([this] { return tutorial_go_; });
          }
          co_await CloseMatchMessage();
        }
        if (hint) co_await WaitSeconds(0.2);
        if (AnimationCurve::Instance() != nullptr)
          AnimationCurve::Instance()->DestroyedPreviousObject();
        for (Pos p : e.cells) {
          if (GridCell* c = CellAt(p.x, p.y)) {
            if (Block* mb = c->GetBlock()) {
              mb->isBlockInMotion = true;
              mb->ChangeAnimationState(0);
            }
          }
        }
        break;
      }
      case EventType::LockBreak:
        if (b != nullptr) {
          if (playSound) playSound(EventSound(e));
          switch (e.breakType) {
            case rules::BreakType::JailFull: b->ChangeBlockSingleJailUnLock(); break;
            case rules::BreakType::IceHalf: b->ChangeBlockSingleUnLock(); break;
            case rules::BreakType::IceFull: b->ChangeBlockDoubleUnLock(); break;
          }
          if (e.flag) b->SetBlockMotionStatus(false);
        }
        break;
      case EventType::Remove:
        // Goal blocks of the line leave one after another.
        if (e.isGoal && !e.onTile && !hint && e.block >= 0 &&
            model.blocks[static_cast<size_t>(e.block)].data.blockType != BlockType::DUSTBIN) {
          co_await WaitSeconds(0.01);
        }
        // Not waited for, so the blocks of a line vanish together, apart from the short gap before
        // goal blocks.
        StartSequence(DestroyObJect(e));
        break;
      case EventType::Reveal:
        if (b != nullptr) b->StartSequence(b->ConvertCoverBlockToBlock(e.kind));
        break;
      case EventType::MatchDone: {
        Vec2 at{};
        if (GridCell* c = CellAt(e.cell.x, e.cell.y)) at = c->GetNode()->CanvasPosition();
        // If the next event is CollectNewBlocks, more of this move is still to play and the board
        // stays closed. The bounds check comes first, as MatchDone may be the last event.
        bool reveals_next = i + 1 < ev.size() && ev[i + 1].type == EventType::CollectNewBlocks;
        if (!reveals_next) ActivateMoves();
        CountMatchPoints(StartSequence(InstiateScoreAnimation(at, e.count)));
        break;
      }
      case EventType::CollectNewBlocks: break;
      case EventType::ResolutionEnd:
        end = &e;
        // Stored as a deadline rather than waited out here, so the hold overlaps with icons still
        // flying. A hold of 0.5 read at real time 12.0 gives 12.5; icons landing at 12.3 add
        // nothing, icons landing at 12.8 decide the end.
        if (double hold = EndHold(e); hold > 0) end_not_before = GetTime().RealTime() + hold;
        break;
    }
  }
  if (end != nullptr && end->reason == rules::EndReason::LastBlockRemoved) co_await NextFrame();
  // The move ends only once every goal icon it sent off has landed, so validation sees them.
  co_await WaitUntil([this, end_not_before] {
    return icons_in_flight_ <= 0 && GetTime().RealTime() >= end_not_before;
  });
  if (moved && end != nullptr && end->reason == rules::EndReason::JokerNoKind) {
    moved->SetBlockMotionStatus(false);
  }
  // Lowered only once the move has played out, whereas SwipBlock lowers currentMoves at the swipe.
  // Between the two, the counters differ by the move in progress.
  if (!hint) --currentMovesAfterBlockCompletion;
  ActivateMoves();
  resolving_ = false;
  move_in_flight_ = false;
  if (end == nullptr || end->reason != rules::EndReason::JokerNoKind) co_await NextFrame();
  StartSequence(ValidateGames());
}

}  // namespace board
