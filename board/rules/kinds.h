#pragma once
// The fixed strings of the level format: cell kinds, block kinds, locks and directions, and
// what each block kind may do. Kinds are compared exactly, case included.

#include <string>
#include <string_view>
#include <vector>

namespace board {

namespace GridCellType {
inline constexpr std::string_view NORMAL_CELL = "NORMAL_CELL";
inline constexpr std::string_view MAGNET_CELL = "MAGNET_CELL";
inline constexpr std::string_view ARROW_CELL = "ARROW_CELL";
inline constexpr std::string_view STOPER_CELL = "STOPER_CELL";
inline constexpr std::string_view TELEPORT_CELL = "TELEPORT_CELL";
}  // namespace GridCellType

namespace BlockType {
inline constexpr std::string_view APPLE = "APPLE";
inline constexpr std::string_view BANANA = "BANANA";
inline constexpr std::string_view ORANGE = "ORANGE";
inline constexpr std::string_view GRAPES = "GRAPES";
inline constexpr std::string_view STRAWBERRY = "STRAWBERRY";
inline constexpr std::string_view POMEGRANTE = "POMEGRANTE";
inline constexpr std::string_view WATERMELON = "WATERMELON";
inline constexpr std::string_view MANGO = "MANGO";
inline constexpr std::string_view JOKER = "JOKER";
inline constexpr std::string_view TIME_BOMB = "TIME_BOMB";
inline constexpr std::string_view FIXED_BLOCK = "FIXED_BLOCK";
inline constexpr std::string_view SINGLE_LOCKED_BLOCK = "SINGLE_LOCKED_BLOCK";
inline constexpr std::string_view DOUBLE_LOCKED_BLOCK = "DOUBLE_LOCKED_BLOCK";
inline constexpr std::string_view ICE = "ICE";
inline constexpr std::string_view FLOUR = "FLOUR";
inline constexpr std::string_view MAT = "MAT";
inline constexpr std::string_view DUSTBIN = "DUSTBIN";
inline constexpr std::string_view HIDDEN_BLOCK = "HIDDEN_BLOCK";
inline constexpr std::string_view HIDDEN_COLOR_BLOCK = "HIDDEN_COLOR_BLOCK";
}  // namespace BlockType

namespace BlockLockedType {
inline constexpr std::string_view LOCKER = "LOCKER";
inline constexpr std::string_view SINGLE_LOCKER = "SINGLE_LOCKER";
inline constexpr std::string_view DOUBLE_LOCKER = "DOUBLE_LOCKER";
}  // namespace BlockLockedType

namespace MoveDirection {
inline constexpr std::string_view LEFT = "LEFT";
inline constexpr std::string_view RIGHT = "RIGHT";
inline constexpr std::string_view UP = "UP";
inline constexpr std::string_view DOWN = "DOWN";
inline constexpr std::string_view NONE = "NONE";
}  // namespace MoveDirection

enum class MatchColour { None, Green, Yellow, Orange, Purple, Red, Blue, Pink };

// The kind table: what a block of each kind may do.
bool IsBlockKind(std::string_view kind);   // one of the table's kinds
bool KindSwipable(std::string_view kind);  // the player may move it (when unlocked)
bool KindInLines(std::string_view kind);   // counts as a block when lines are formed
bool KindOnTile(std::string_view kind);    // "ICE", "FLOUR", "MAT": lies under blocks
MatchColour KindMatchColour(std::string_view kind);
// "" and "NONE" mean no lock; anything else is a lock kind.
bool HasLock(std::string_view lockedType);
bool IsDirection(std::string_view direction);  // one of the four

struct GridStep {
  int x = 0;
  int y = 0;
  constexpr bool operator==(const GridStep&) const = default;
};
// "NONE" and unknown directions give (0, 0).
GridStep Vector2Direction(std::string_view direction);

}  // namespace board

namespace board {
// The kinds a revealed hidden block may become, as the board screen supplies them.
inline const std::vector<std::string>& DefaultAllBlockType() {
  static const std::vector<std::string> kinds{"APPLE",      "BANANA",     "ORANGE",     "GRAPES",
                                              "STRAWBERRY", "POMEGRANTE", "WATERMELON", "MANGO"};
  return kinds;
}
}  // namespace board
