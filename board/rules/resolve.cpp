/*
 * Plays one swipe on the board and lists what happened as events. ApplyMove refuses or accepts the
 * swipe, moves the block to the end of its route and hands it to a Resolver, which changes the
 * same board and appends to the result's events. The Resolver gives a joker its kind, looks for
 * lines through the block, removes or unlocks what matched and lets neighbours react. Blocks
 * revealed on the way wait in blockOfHiddenTypeBlock and get a check of their own after the match.
 * A removal only clears alive, so block indices stay valid.
 */
#include "board/rules/resolve.h"

#include <algorithm>

namespace board::rules {

namespace {

bool Contains(const std::vector<Pos>& list, Pos p) {
  return std::find(list.begin(), list.end(), p) != list.end();
}

// The direction the block ends with, walking the route as the slide does: each arrow entry
// turns it. A teleport and the exit after it are one step, so an arrow on the exit counts
// only when the exit is listed again as the cell the block rests on.
std::string DirectionAfterRoute(const Board& b, const Route& route, std::string_view swiped) {
  std::string dir(swiped);
  const std::vector<Pos>& cells = route.cells;
  for (size_t i = 0; i < cells.size(); ++i) {
    const CellModel* c = b.CellAt(cells[i]);
    if (c == nullptr) continue;
    const std::string& kind = c->data.gridCellType;
    // With the entries teleport, exit, exit the loop reads the first and the third, so an arrow on
    // the exit turns the block; with teleport, exit it does not.
    if (kind == GridCellType::TELEPORT_CELL && i + 1 < cells.size()) {
      ++i;  // the exit is passed with its teleport
    } else if (kind == GridCellType::ARROW_CELL && IsDirection(c->data.direction)) {
      dir = c->data.direction;
    }
  }
  return dir;
}

// One move's resolution. Each member mirrors the board sequence of the same name; state
// changes happen in the order those sequences make them.
class Resolver {
 public:
  Resolver(Board& b, const ResolveOptions& o, RandomSource& rng, std::vector<Event>& out)
      : b_(b), o_(o), rng_(rng), out_(out) {}

  void OnBlockSwipingCompleted(int block) {
    BlockModel& m = b_.blocks[static_cast<size_t>(block)];
    if (m.data.blockType != BlockType::JOKER) {
      MatchBlock(block, false);
      return;
    }
    Pos at{m.data.x, m.data.y};
    // The direction must already be the one after arrows, which ApplyMove stores before it calls
    // the resolver.
    std::optional<Pos> source = ChooseJokerSource(b_, at, m.blockMovesDirection);
    if (!source) {
      End(EndReason::JokerNoKind);
      return;
    }
    const BlockModel& src = b_.blocks[static_cast<size_t>(b_.BlockAt(*source))];
    ChangeBlockData(block, src.data.blockType, src.data.isCollectable);
    OnValidateHiddenBlock(b_, m.data.blockType);
    MatchBlock(block, false);
  }

  void MatchBlock(int block, bool reveal_check) {
    BlockModel& m = b_.blocks[static_cast<size_t>(block)];
    Pos c{m.data.x, m.data.y};
    std::string k = m.data.blockType;
    bool goal_flag = m.data.isCollectable;
    Event check{EventType::MatchCheck};
    check.block = block;
    check.flag = reveal_check;
    out_.push_back(check);
    // Both lines are read before a joker in either is turned, so the first cannot change what the
    // second finds.
    std::vector<Pos> H = GetHorizontalGridCell(b_, c);
    std::vector<Pos> V = GetVerticalGridCell(b_, c);
    std::vector<Pos> match;
    if (H.size() >= 3) {
      TurnJokers(H, k, goal_flag);
      match = H;
    }
    // A line shorter than 3 adds nothing even when the other one matches. Two lines of 3 that
    // cross in the checked cell give 5 cells, as the shared one is added once.
    if (V.size() >= 3) {
      TurnJokers(V, k, goal_flag);
      for (Pos p : V) {
        if (!Contains(match, p)) match.push_back(p);
      }
    }
    // Sorted by y, then x: (2,1), (1,1), (1,0) become (1,0), (1,1), (2,1). The order decides which
    // block is handled last and which cell carries the score.
    std::sort(match.begin(), match.end(),
              [](Pos a, Pos q) { return a.y != q.y ? a.y < q.y : a.x < q.x; });
    if (match.empty()) {
      Event e{EventType::NoMatch};
      e.block = block;
      e.flag = reveal_check;
      out_.push_back(e);
      // A revealed block's check belongs to the move that revealed it: it ends nothing.
      if (!reveal_check) End(EndReason::NoMatch);
      ActivateMoves();
      return;
    }
    int count = static_cast<int>(match.size());
    bool first_goal = b_.blocks[static_cast<size_t>(b_.BlockAt(match[0]))].data.isCollectable;
    Event found{EventType::MatchFound};
    found.block = block;
    found.cells = match;
    found.count = count;
    found.isGoal = first_goal;
    found.flag = reveal_check;
    out_.push_back(found);
    MatchFound(std::move(match), count, reveal_check);
  }

  // The first reason stands and later calls do nothing, so a move has one ResolutionEnd event
  // however many places try to end it.
  void End(EndReason why) {
    if (ended_) return;
    ended_ = true;
    Event e{EventType::ResolutionEnd};
    e.reason = why;
    out_.push_back(e);
  }
  bool Ended() const { return ended_; }

 private:
  void TurnJokers(const std::vector<Pos>& line, const std::string& k, bool goal_flag) {
    for (Pos p : line) {
      int j = b_.BlockAt(p);
      if (j >= 0 && b_.blocks[static_cast<size_t>(j)].data.blockType == BlockType::JOKER) {
        ChangeBlockData(j, k, goal_flag);
        OnValidateHiddenBlock(b_, b_.blocks[static_cast<size_t>(j)].data.blockType);
      }
    }
  }

  void ChangeBlockData(int block, const std::string& kind, bool collectable) {
    if (kind == BlockType::JOKER) return;  // a joker taking "JOKER" changes nothing
    BlockModel& m = b_.blocks[static_cast<size_t>(block)];
    m.data.blockType = kind;
    m.data.isCollectable = collectable;
    // A held or locked joker stays unswipable whatever kind it takes.
    m.isSwipable = b_.IsSwipablObject(m);
    Event e{EventType::JokerTakesKind};
    e.block = block;
    e.kind = kind;
    out_.push_back(e);
  }

  void MatchFound(std::vector<Pos> match, int count, bool reveal_check) {
    // The score cell is the middle of the sorted match: index 1 of 3, 2 of 4, 2 of 5. count stays
    // the full size while match shrinks.
    const int middle = count / 2;
    Pos score = match.empty() ? Pos{} : match[static_cast<size_t>(std::min(middle, count - 1))];
    // Runs from the back because entries are erased on the way: erasing entry i shifts only those
    // after it, which are already done.
    for (int i = static_cast<int>(match.size()) - 1; i >= 0; --i) {
      Pos cell = match[static_cast<size_t>(i)];
      int blk = b_.BlockAt(cell);
      if (blk >= 0) {
        BlockModel& m = b_.blocks[static_cast<size_t>(blk)];
        // A locked block loses a lock instead of being removed. Its cell stays in match, as do the
        // cells not reached yet, so CheckSurroundingBlock cannot break the same lock again from a
        // neighbouring cell.
        if (std::optional<Break> brk = LockBreakOf(m.data.lockedType)) {
          Unlock(blk, cell, *brk, true);
          if (i == 0 && !reveal_check) End(EndReason::LockBreakAtFirst);
        } else {
          match.erase(match.begin() + i);
          DestroyObJect(cell, false, i == 0);
          if (i == 0 && !reveal_check) End(EndReason::LastBlockRemoved);
        }
      }
      CheckSurroundingBlock(cell, match);
      if (i == middle) score = cell;
    }
    Event done{EventType::MatchDone};
    done.cell = score;
    done.count = count;
    out_.push_back(done);
    ActivateMoves();
  }

  // The on-tile item goes first, then left, right, y + 1, y - 1. This fixes the order of the
  // events and of the calls that pick a kind for a revealed block.
  void CheckSurroundingBlock(Pos cell, const std::vector<Pos>& list) {
    if (b_.DefaultBlockAt(cell) >= 0) ChangeBlockTypeOnGridCell(cell);
    for (Pos n : {Pos{cell.x - 1, cell.y}, Pos{cell.x + 1, cell.y}, Pos{cell.x, cell.y + 1},
                  Pos{cell.x, cell.y - 1}}) {
      if (b_.BlockAt(n) >= 0) ChangeBlockTypeAndCollectBlock(n, list);
    }
  }

  void ChangeBlockTypeOnGridCell(Pos cell) {
    std::string_view k = b_.blocks[static_cast<size_t>(b_.DefaultBlockAt(cell))].data.blockType;
    if (OnTileBlock(k)) DestroyObJect(cell, true, false);
  }

  // One step per call: the kind is asked first, the lock only for kinds not named here. A cell
  // that touches two matched cells is called twice, so such a block with DOUBLE_LOCKER outside the
  // match first drops to SINGLE_LOCKER and is then freed.
  void ChangeBlockTypeAndCollectBlock(Pos cell, const std::vector<Pos>& list) {
    int blk = b_.BlockAt(cell);
    BlockModel& m = b_.blocks[static_cast<size_t>(blk)];
    const std::string& kind = m.data.blockType;
    const std::string& lock = m.data.lockedType;
    bool in_list = Contains(list, cell);
    if (kind == BlockType::DUSTBIN) {
      DestroyObJect(cell, false, false);
    } else if (kind == BlockType::HIDDEN_BLOCK) {
      std::optional<std::string> next = GetNewBlockName(b_, rng_);
      if (!next) return;  // nothing to become: it stays hidden
      m.data.blockType = *next;
      m.data.isCollectable = b_.IsCollectable(*next);
      m.isSwipable = b_.IsSwipablObject(m);
      Event e{EventType::Reveal};
      e.block = blk;
      e.cell = cell;
      e.kind = *next;
      out_.push_back(e);
      // The new kind may complete a line, but its check waits until the running match is done. The
      // index is added once only.
      auto& pending = b_.blockOfHiddenTypeBlock;
      if (std::find(pending.begin(), pending.end(), blk) == pending.end()) pending.push_back(blk);
    } else if (kind == BlockType::HIDDEN_COLOR_BLOCK) {
      // Nothing acts on it.
    } else if (kind == BlockType::SINGLE_LOCKED_BLOCK) {
      if (!in_list) Unlock(blk, cell, Break::Single, false);
    } else if (kind == BlockType::DOUBLE_LOCKED_BLOCK) {
      if (!in_list) Unlock(blk, cell, Break::Double, false);
    } else if (std::optional<Break> brk = LockBreakOf(lock)) {
      if (!in_list) Unlock(blk, cell, *brk, false);
    }
  }

  enum class Break { Jail, Single, Double };

  // The three lock breaks.
  void Unlock(int blk, Pos cell, Break kind, bool in_match) {
    BlockModel& m = b_.blocks[static_cast<size_t>(blk)];
    Event e{EventType::LockBreak};
    e.block = blk;
    e.cell = cell;
    e.flag = in_match;
    switch (kind) {
      case Break::Double:
        e.breakType = BreakType::IceFull;
        m.data.lockedType = std::string(BlockLockedType::SINGLE_LOCKER);  // still locked
        break;
      case Break::Single:
      case Break::Jail:
        e.breakType = kind == Break::Jail ? BreakType::JailFull : BreakType::IceHalf;
        m.data.lockedType.clear();
        m.data.blockSpriteLockerName.clear();
        m.isSwipable = !m.heldByMagnet;  // freed, whatever its kind
        break;
    }
    // Read after the switch, so it is SINGLE_LOCKER after a double lock and empty once the lock is
    // gone.
    e.lock = m.data.lockedType;
    out_.push_back(e);
  }

  // By the lock alone: the break of a locked block that is part of the match.
  static std::optional<Break> LockBreakOf(std::string_view lock) {
    if (lock == BlockLockedType::LOCKER) return Break::Jail;
    if (lock == BlockLockedType::SINGLE_LOCKER) return Break::Single;
    if (lock == BlockLockedType::DOUBLE_LOCKER) return Break::Double;
    return std::nullopt;
  }

  void DestroyObJect(Pos cell, bool use_default, bool is_last) {
    int blk = use_default ? b_.DefaultBlockAt(cell) : b_.BlockAt(cell);
    if (blk < 0) return;
    BlockModel& m = b_.blocks[static_cast<size_t>(blk)];
    Event e{EventType::Remove};
    e.block = blk;
    e.cell = cell;
    e.kind = m.data.blockType;
    e.flag = is_last;
    e.onTile = use_default;
    Goal* slot = nullptr;
    if (m.data.isCollectable && !o_.hintPlaying) {
      for (Goal& g : b_.goals) {
        if (g.blockType == m.data.blockType) {
          slot = &g;
          break;
        }
      }
    }
    if (o_.hintPlaying) {
      e.removal = Removal::HintBlast;
    } else if (slot != nullptr) {
      e.removal = Removal::FlyToGoal;
      e.isGoal = true;
      // A goal already met stays at 0, and further blocks of its kind still fly to it.
      slot->count = std::max(0, slot->count - 1);
    } else {
      e.removal = Removal::Blast;
    }
    m.alive = false;
    // The cell keeps only its on-tile item; a removed item leaves it with none.
    CellModel* c = b_.CellAt(cell);
    // Block 5 on item 7: removing 5 leaves 7 as the block, removing 7 leaves 5 and no item. Item 7
    // alone is both block and defaultBlock, so the lines below must clear both, or the cell would
    // keep a dead block.
    if (c->block == blk) c->block = c->defaultBlock;
    if (c->defaultBlock == blk) {
      c->defaultBlock = -1;
      if (c->block == blk) c->block = -1;
    }
    out_.push_back(e);
  }

  void ActivateMoves() {
    auto& pending = b_.blockOfHiddenTypeBlock;
    if (pending.empty()) return;
    out_.push_back(Event{EventType::CollectNewBlocks});
    // From the last revealed to the first; each check runs to its end before the next.
    while (!pending.empty()) {
      // Taken off the list before its check, since MatchBlock ends in ActivateMoves again and
      // would otherwise meet the same block without end.
      int blk = pending.back();
      pending.pop_back();
      // An earlier check may have removed a block that was still waiting, for example when two
      // revealed blocks stand in one line.
      if (b_.blocks[static_cast<size_t>(blk)].alive) MatchBlock(blk, true);
    }
  }

  Board& b_;
  const ResolveOptions& o_;
  RandomSource& rng_;
  std::vector<Event>& out_;
  bool ended_ = false;
};

}  // namespace

MoveResult ApplyMove(Board& b, const Move& move, const ResolveOptions& o, RandomSource& rng) {
  MoveResult r;
  r.origin = move.cell;
  r.direction = move.direction;
  int blk = b.BlockAt(move.cell);
  if (blk < 0) {
    r.refusal = "no block on that cell";
    return r;
  }
  BlockModel& m = b.blocks[static_cast<size_t>(blk)];
  r.block = blk;
  if (!m.isSwipable) {
    r.refusal = "that block cannot be swiped";
    return r;
  }
  // The last refusal; this function has written nothing to the board up to here. IsDirection comes
  // first, so IsSwipBlock is asked only about a real direction.
  if (!IsDirection(move.direction) || !IsSwipBlock(b, move.cell, move.direction)) {
    r.refusal = "the block cannot move that way";
    return r;
  }
  r.accepted = true;
  m.blockMovesDirection = move.direction;
  std::string head = StepRecordHead(o.stepNumber, m.data.blockType, move.cell);
  CellModel* origin = b.CellAt(move.cell);
  origin->block = origin->defaultBlock;  // ResetBlock: the cell keeps only its on-tile item
  if (origin->block >= 0 && !b.blocks[static_cast<size_t>(origin->block)].alive) origin->block = -1;
  // The origin must be cleared by now, or the route would be worked out with the block still on
  // its start cell.
  r.route = CalculateSwipPath(b, move.cell, move.direction);
  r.stepRecord = head + r.route.notes;
  m.blockMovesDirection = DirectionAfterRoute(b, r.route, move.direction);
  Pos last = r.route.cells.back();
  CellModel* rest = b.CellAt(last);
  m.data.x = last.x;
  m.data.y = last.y;
  rest->block = blk;
  // Set before the resolver runs, because a joker that takes a kind has isSwipable worked out anew
  // there from the block's state.
  if (rest->data.gridCellType == GridCellType::MAGNET_CELL) {
    m.heldByMagnet = true;
    m.isSwipable = false;
  }
  Resolver res(b, o, rng, r.events);
  res.OnBlockSwipingCompleted(blk);
  // Every move ends exactly once; a resolution that found no place to end still ends here.
  if (!res.Ended()) res.End(EndReason::LastBlockRemoved);
  return r;
}

}  // namespace board::rules
