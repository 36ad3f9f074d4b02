/*
 * Answers what a block kind may do by looking it up in one constant table, and turns direction
 * names into grid steps. The kind queries share one exact-match search, so a kind's behaviour is
 * set by its row alone, and a kind without a row gets false or MatchColour::None.
 */
#include "board/rules/kinds.h"

#include <array>

namespace board {

namespace {
struct KindRow {
  std::string_view kind;
  bool swipable;
  // Independent of swipable: fixed and locked kinds cannot be moved but still count in lines.
  bool in_lines;
  bool on_tile;
  // Not unique to a kind: POMEGRANTE and WATERMELON are both Blue, so compare kinds by name.
  MatchColour colour;
};

using C = MatchColour;
// Keep the size equal to the number of rows: a spare element would have an empty kind, which Find
// would match for an empty cell.
constexpr std::array<KindRow, 19> kKinds{{
    {BlockType::APPLE, true, true, false, C::Green},
    {BlockType::BANANA, true, true, false, C::Yellow},
    {BlockType::ORANGE, true, true, false, C::Orange},
    {BlockType::GRAPES, true, true, false, C::Purple},
    {BlockType::STRAWBERRY, true, true, false, C::Red},
    {BlockType::POMEGRANTE, true, true, false, C::Blue},
    {BlockType::WATERMELON, true, true, false, C::Blue},
    {BlockType::MANGO, true, true, false, C::Pink},
    {BlockType::JOKER, true, true, false, C::Red},
    {BlockType::TIME_BOMB, true, true, false, C::None},
    {BlockType::FIXED_BLOCK, false, true, false, C::None},
    {BlockType::SINGLE_LOCKED_BLOCK, false, true, false, C::None},
    {BlockType::DOUBLE_LOCKED_BLOCK, false, true, false, C::None},
    {BlockType::ICE, false, false, true, C::None},
    {BlockType::FLOUR, false, false, true, C::None},
    {BlockType::MAT, false, false, true, C::None},
    {BlockType::DUSTBIN, false, false, false, C::None},
    {BlockType::HIDDEN_BLOCK, false, false, false, C::None},
    {BlockType::HIDDEN_COLOR_BLOCK, false, false, false, C::None},
}};

// A kind outside the table is an immovable block that does not count in lines.
const KindRow* Find(std::string_view kind) {
  for (const KindRow& r : kKinds) {
    if (r.kind == kind) return &r;
  }
  return nullptr;
}
}  // namespace

bool IsBlockKind(std::string_view kind) {
  return Find(kind) != nullptr;
}
bool KindSwipable(std::string_view kind) {
  const KindRow* r = Find(kind);
  return r != nullptr && r->swipable;
}
bool KindInLines(std::string_view kind) {
  const KindRow* r = Find(kind);
  return r != nullptr && r->in_lines;
}
bool KindOnTile(std::string_view kind) {
  const KindRow* r = Find(kind);
  return r != nullptr && r->on_tile;
}
MatchColour KindMatchColour(std::string_view kind) {
  const KindRow* r = Find(kind);
  return r == nullptr ? MatchColour::None : r->colour;
}
bool HasLock(std::string_view lockedType) {
  return !lockedType.empty() && lockedType != "NONE";
}

// "NONE" is refused, so ParseMove rejects it too.
bool IsDirection(std::string_view d) {
  return d == MoveDirection::LEFT || d == MoveDirection::RIGHT || d == MoveDirection::UP ||
         d == MoveDirection::DOWN;
}

// UP raises y, as rows are stored from the bottom.
GridStep Vector2Direction(std::string_view d) {
  if (d == MoveDirection::LEFT) return {-1, 0};
  if (d == MoveDirection::RIGHT) return {1, 0};
  if (d == MoveDirection::UP) return {0, 1};
  if (d == MoveDirection::DOWN) return {0, -1};
  return {0, 0};
}

}  // namespace board
