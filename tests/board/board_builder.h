#pragma once
// Boards drawn as text for tests. Block rows are given top row first:
//   A apple  B banana  O orange  G grapes  S strawberry  J joker  T time bomb  F fixed block
//   1 single-locked block  2 double-locked block  I ice  L flour  M mat  D dustbin
//   H hidden block  C hidden colour block  . empty
// Cell rows likewise: . plain  # stopper  m magnet  < > ^ v arrows  t teleport.

#include <string>
#include <vector>

#include "board/rules/records.h"

namespace test_boards {

inline std::string KindOf(char c) {
  switch (c) {
    case 'A': return "APPLE";
    case 'B': return "BANANA";
    case 'O': return "ORANGE";
    case 'G': return "GRAPES";
    case 'S': return "STRAWBERRY";
    case 'J': return "JOKER";
    case 'T': return "TIME_BOMB";
    case 'F': return "FIXED_BLOCK";
    case '1': return "SINGLE_LOCKED_BLOCK";
    case '2': return "DOUBLE_LOCKED_BLOCK";
    case 'I': return "ICE";
    case 'L': return "FLOUR";
    case 'M': return "MAT";
    case 'D': return "DUSTBIN";
    case 'H': return "HIDDEN_BLOCK";
    case 'C': return "HIDDEN_COLOR_BLOCK";
    default: return "";
  }
}

struct Teleport {
  int x, y, to_x, to_y;
};

inline board::LevelData Level(const std::vector<std::string>& blocks,
                              const std::vector<std::string>& cells = {},
                              std::vector<Teleport> teleports = {}) {
  board::LevelData d;
  d.y = static_cast<int>(blocks.size());
  d.x = static_cast<int>(blocks.front().size());
  d.moves = 20;
  for (int row = 0; row < d.y; ++row) {
    int y = d.y - 1 - row;
    for (int x = 0; x < d.x; ++x) {
      std::string k = KindOf(blocks[static_cast<size_t>(row)][static_cast<size_t>(x)]);
      if (k.empty()) continue;
      board::BlockData b;
      b.x = x;
      b.y = y;
      b.blockType = k;
      d.blockDatas.push_back(b);
    }
  }
  for (int row = 0; row < static_cast<int>(cells.size()); ++row) {
    int y = d.y - 1 - row;
    for (int x = 0; x < d.x; ++x) {
      char c = cells[static_cast<size_t>(row)][static_cast<size_t>(x)];
      board::GridCellData g;
      g.x = x;
      g.y = y;
      switch (c) {
        case '#': g.gridCellType = "STOPER_CELL"; break;
        case 'm': g.gridCellType = "MAGNET_CELL"; break;
        case '<':
          g.gridCellType = "ARROW_CELL";
          g.direction = "LEFT";
          break;
        case '>':
          g.gridCellType = "ARROW_CELL";
          g.direction = "RIGHT";
          break;
        case '^':
          g.gridCellType = "ARROW_CELL";
          g.direction = "UP";
          break;
        case 'v':
          g.gridCellType = "ARROW_CELL";
          g.direction = "DOWN";
          break;
        case 't': {
          g.gridCellType = "TELEPORT_CELL";
          for (const Teleport& t : teleports) {
            if (t.x == x && t.y == y) g.connectedTo = board::ConnectedGridCell{t.to_x, t.to_y};
          }
          break;
        }
        default: continue;
      }
      d.gridCellDatas.push_back(g);
    }
  }
  return d;
}

inline void Lock(board::LevelData& d, int x, int y, const std::string& lock) {
  for (auto& b : d.blockDatas) {
    if (b.x == x && b.y == y) b.lockedType = lock;
  }
}

inline void Goal(board::LevelData& d, const std::string& kind, int count) {
  d.collectableBlock.push_back({kind, count});
}

}  // namespace test_boards
