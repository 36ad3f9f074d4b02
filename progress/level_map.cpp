#include "progress/level_map.h"

#include <algorithm>
#include <utility>

#include "board/animation_curve.h"
#include "progress/custom_toast.h"
#include "progress/screen_manager.h"
#include "services/preference_manager.h"

namespace progress {

using namespace engine;

namespace {
struct MapMarker {
  bool moved = false;
};
}  // namespace

bool& LevelMapManager::isLastPlayLevelidChange() {
  return services::State<MapMarker>().moved;
}

// ---- LevelCell ---------------------------------------------------------------------------

void LevelCell::SetLevelData(int number, int lastPlayId, bool hard) {
  GetNode()->SetActive(true);
  levelNumber = number;
  ishardLevel = hard;
  isLockLevel = lastPlayId < levelNumber;
  const auto& set = hard ? ghosts : stars;
  for (Image* f : starFrames) {
    if (f != nullptr) f->picture = set[0];
  }
  if (!isLockLevel) {
    int earned = services::PreferenceManager::GetLevelStar(levelNumber);
    for (size_t k = 0; k < 3; ++k) {
      if (starFills[k] == nullptr) continue;
      starFills[k]->picture = set[1];
      starFills[k]->GetNode()->SetActive(earned >= static_cast<int>(k) + 1);
    }
  }
  if (levelNumberText != nullptr) {
    levelNumberText->text = std::to_string(levelNumber);
    levelNumberText->GetNode()->SetActive(true);
  }
  if (animator != nullptr) animator->SetEnabled(false);
  if (animator != nullptr) GetNode()->scale = {1, 1};
  if (isLockLevel) {
    picture_index_ = hard ? 4 : 3;
    if (hard && levelNumberText != nullptr) levelNumberText->GetNode()->SetActive(false);
  } else if (levelNumber >= lastPlayId) {
    if (animator != nullptr) {
      animator->SetEnabled(true);
      animator->SetInteger("STATE", 0);
      animator->SetInteger("STATE", 1);
    }
    picture_index_ = hard ? 2 : 0;
  } else {
    picture_index_ = hard ? 2 : 1;
  }
  if (cellImage != nullptr)
    cellImage->picture = levelCellSprites[static_cast<size_t>(picture_index_)];
}

void LevelCell::OnPlayLevel() {
  if (isLockLevel) {
    if (CustomToast::Instance() != nullptr) CustomToast::Instance()->ShowToast("Locked!");
    return;
  }
  if (ScreenManager::Instance() != nullptr)
    ScreenManager::Instance()->ScreenTransition(levelNumber, false);
}

// ---- LevelMapManager ---------------------------------------------------------------------

void LevelMapManager::Awake() {
  registration_.Claim(this);
}

LevelMapManager::~LevelMapManager() {
  registration_.Release();
}

void LevelMapManager::LayOutSegments() {
  // The first child is the top of the map: the last path set sits at the top, below the room
  // its raised cover needs. Only path sets take part; the marker also lives in the content
  // while it travels.
  Node* content = levelCellContainersTransform;
  int placed = 0;
  for (size_t i = 0; i < content->ChildCount(); ++i) {
    Node* seg = content->Child(i);
    if (seg->GetComponent<LevelCellContainer>() == nullptr || !seg->ActiveSelf()) continue;
    seg->anchor_min = seg->anchor_max = {0.5f, 1};
    seg->position = {0, -headroom_ - segmentHeight * (static_cast<float>(placed) + 0.5f)};
    ++placed;
  }
  // The buttons at the foot stand in the safe area, so a device's lower inset adds to the room.
  float inset = 0;
  if (World* w = GetWorld()) {
    const ScreenInfo& s = w->Screen();
    const float bottom = static_cast<float>(s.height_px);
    inset = std::max(
        0.0f, w->PixelsToCanvas({0, bottom - s.safe_area.y}).y - w->PixelsToCanvas({0, bottom}).y);
  }
  content->size.y = headroom_ + segmentHeight * static_cast<float>(placed) + footRoom + inset;
}

void LevelMapManager::PlaceCover(LevelCellContainer* set, size_t cells) {
  Node* cover = set->coverContainer;
  if (cover == nullptr) return;
  cover->position.y -= set->coverLift;
  set->coverLift = 0;
  if (cells == 0) return;
  // The cover hides the empty slots, never a level that can be played: its lower edge goes
  // up until it clears the highest cell of the path set.
  float reach = set->levelCellTransform[0].y;
  for (size_t k = 1; k < cells; ++k) reach = std::max(reach, set->levelCellTransform[k].y);
  reach += coverClearance;
  Rect r = cover->LocalRect();
  float lower = cover->LocalTransform().Apply({r.x, r.y}).y;
  set->coverLift = std::max(0.0f, reach - lower);
  cover->position.y += set->coverLift;
  // What rises above the path set's top is room the map keeps above it.
  Rect own = set->GetNode()->LocalRect();
  float top = cover->LocalTransform().Apply({r.x, r.y + r.h}).y;
  headroom_ = std::max(0.0f, top - (own.y + own.h));
}

void LevelMapManager::InitializedLevelCells(const std::vector<board::Levels>& levelsData,
                                            const std::vector<services::LevelMap>& levelMap) {
  levelCells.clear();
  headroom_ = 0;
  // The map holds the path sets its levels reach, in the order of the list: a list longer than
  // the levels keeps the rest of its lands for later levels rather than show empty ones. Sets
  // made for an earlier list stay hidden until an entry names them again.
  for (auto& h : instantiateLevelCellContainers) {
    if (!h) continue;
    h->GetNode()->SetActive(false);
    if (h->coverContainer != nullptr) h->coverContainer->SetActive(false);
  }
  struct Stretch {
    LevelCellContainer* set;
    const services::LevelMap* entry;
    size_t first;
  };
  std::vector<Stretch> built;
  size_t index = 0;
  for (const services::LevelMap& entry : levelMap) {
    if (!built.empty() && index >= levelsData.size()) break;
    std::string name = entry.pathId + entry.mapBackground;
    LevelCellContainer* set = nullptr;
    for (auto& h : instantiateLevelCellContainers) {
      if (h && h->GetNode()->Name() == name) set = h.Get();
    }
    if (set == nullptr) {
      auto tpl = levelCellContainersPrefabe.find(entry.pathId);
      if (tpl == levelCellContainersPrefabe.end()) continue;  // no such path set: skipped
      Node* n = tpl->second(levelCellContainersTransform);
      n->SetName(name);
      set = n->GetComponent<LevelCellContainer>();
      instantiateLevelCellContainers.emplace_back(set);
    }
    built.push_back({set, &entry, index});
    index += set->levelCellTransform.size();
  }
  for (size_t b = 0; b < built.size(); ++b) {
    LevelCellContainer* set = built[b].set;
    set->GetNode()->SetActive(true);
    if (set->image != nullptr && pathSetSprite)
      set->image->picture = pathSetSprite(built[b].entry->mapBackground);
    const bool last = b + 1 == built.size();
    const size_t first = built[b].first;
    const size_t slots = set->levelCellTransform.size();
    const size_t cells = first < levelsData.size() ? std::min(slots, levelsData.size() - first) : 0;
    PlaceCover(set, last ? cells : 0);
    StartSequence(SetUpCells(set, first, levelsData, last));
    set->GetNode()->SetAsFirstSibling();
  }
  LayOutSegments();
  // None shown until the view is on the player's level (the last set's cells focus it): the
  // pictures of wherever the view starts would be made for nothing.
  for (auto& h : instantiateLevelCellContainers) {
    if (h && h->image != nullptr) h->image->SetEnabled(false);
  }
}

void LevelMapManager::Update() {
  ShowPicturesInView();
}

void LevelMapManager::ShowPicturesInView() {
  if (levelScrollRect == nullptr) return;
  auto span = [](const Node* n) {
    Rect r = n->LocalRect();
    Affine m = n->CanvasTransform();
    float a = m.Apply({r.x, r.y}).y, b = m.Apply({r.x, r.y + r.h}).y;
    return std::pair{std::min(a, b), std::max(a, b)};
  };
  auto [view_lo, view_hi] = span(levelScrollRect->GetNode());
  // A view's height either side: a picture is ready before a scroll brings it in, whichever
  // of the scroll and this check moves first in a frame.
  const float margin = view_hi - view_lo;
  for (auto& h : instantiateLevelCellContainers) {
    if (!h || h->image == nullptr) continue;
    auto [lo, hi] = span(h->GetNode());
    h->image->SetEnabled(hi > view_lo - margin && lo < view_hi + margin);
  }
}

Sequence LevelMapManager::SetUpCells(Handle<LevelCellContainer> set, size_t first,
                                     std::vector<board::Levels> levels, bool last) {
  for (auto& h : set->createdLevelCells) {
    if (h) h->GetNode()->SetActive(false);
  }
  co_await NextFrame();
  if (!set) co_return;
  size_t index = first;
  for (size_t k = 0; k < set->levelCellTransform.size() && index < levels.size(); ++k, ++index) {
    LevelCell* cell = k < set->createdLevelCells.size() ? set->createdLevelCells[k].Get() : nullptr;
    if (cell == nullptr) {
      Node* n = LevelCellPrefabe(set->GetNode());
      cell = n->GetComponent<LevelCell>();
      if (k < set->createdLevelCells.size()) {
        set->createdLevelCells[k] = cell;
      } else {
        set->createdLevelCells.emplace_back(cell);
      }
    }
    cell->GetNode()->SetAsFirstSibling();
    cell->GetNode()->position = set->levelCellTransform[k];
    levelCells.emplace_back(cell);
    cell->SetLevelData(levels[index].levelNumber, services::PreferenceManager::LastPlayLevel(),
                       levels[index].isHardLevel);
  }
  if (set->coverContainer != nullptr) set->coverContainer->SetActive(false);
  if (last) {
    if (set->coverContainer != nullptr) {
      set->coverContainer->SetActive(true);
      set->coverContainer->SetAsLastSibling();
    }
    PlaceMarkerOn(SetCurrentLevelCellPosition());
  }
}

LevelCell* LevelMapManager::CellFor(int levelNumber) const {
  for (const auto& h : levelCells) {
    if (h && h->levelNumber == levelNumber) return h.Get();
  }
  return nullptr;
}

void LevelMapManager::FocusOnLevel(int levelNumber) {
  LevelCell* cell = CellFor(levelNumber);
  // A level without a cell (more levels than slots) is simply not scrolled to.
  if (cell != nullptr && levelScrollRect != nullptr) {
    levelScrollRect->FocusOn(cell->GetNode());
    ShowPicturesInView();  // the jump may land beyond the pictures shown so far
  }
}

LevelCell* LevelMapManager::SetCurrentLevelCellPosition() {
  FocusOnLevel(services::PreferenceManager::LastPlayLevel());
  return CellFor(services::PreferenceManager::LastPlayLevel());
}

void LevelMapManager::PlaceMarkerOn(LevelCell* cell) {
  if (cell == nullptr || currentLevelCellIndicator == nullptr) return;
  currentLevelCellIndicator->SetParent(cell->GetNode(), false);
  currentLevelCellIndicator->position = {0, 120};
  currentLevelCellIndicator->SetActive(true);
}

void LevelMapManager::ShifttargetedLevelCell(const std::vector<board::Levels>& levelsData,
                                             const std::vector<services::LevelMap>&,
                                             std::function<void(bool)> onNext) {
  ScreenManager* sm = ScreenManager::Instance();
  int from = sm != nullptr ? sm->currentPlayLevelNumber : 1;
  auto hard_of = [&levelsData](int n) {
    for (const auto& l : levelsData) {
      if (l.levelNumber == n) return l.isHardLevel;
    }
    return false;
  };
  if (isLastPlayLevelidChange()) {
    isLastPlayLevelidChange() = false;
    int last = services::PreferenceManager::LastPlayLevel();
    for (int n = from; n <= last; ++n) {
      if (LevelCell* c = CellFor(n)) {
        c->SetLevelData(n, last, hard_of(n));
        newLevelCell = c;
      }
    }
    LevelCell* target = SetCurrentLevelCellPosition();
    board::AnimationCurve* curve = board::AnimationCurve::Instance();
    // A marker already on the current level has nowhere to fly (the last level won, or every
    // level replayed).
    if (target == nullptr || currentLevelCellIndicator == nullptr || curve == nullptr ||
        currentLevelCellIndicator->Parent() == target->GetNode()) {
      PlaceMarkerOn(target);
      if (onNext) onNext(true);
      return;
    }
    Vec2 start = currentLevelCellIndicator->CanvasPosition();
    // Fly at the map's level: the marker leaves its old cell for the trip.
    currentLevelCellIndicator->SetParent(levelCellContainersTransform, true);
    marker_moving_ = true;
    Handle<LevelCell> ht = target;
    Node* dest = target->GetNode();
    curve->StartSequence(curve->AnimateBetweenPoint(currentLevelCellIndicator, start, dest,
                                                    [this, ht, onNext](bool) {
                                                      marker_moving_ = false;
                                                      PlaceMarkerOn(ht.Get());
                                                      if (onNext) onNext(true);
                                                    }));
    return;
  }
  if (LevelCell* c = CellFor(from))
    c->SetLevelData(from, services::PreferenceManager::LastPlayLevel(), hard_of(from));
  if (onNext) onNext(true);
}

}  // namespace progress
