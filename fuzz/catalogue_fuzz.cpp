// A catalogue document as it could come from the server or a designer's file: parsed, every
// level checked, and the first levels played for a few swipes chosen by the input's tail.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "board/rules/board_model.h"
#include "board/rules/resolve.h"
#include "services/level_json.h"
#include "tools/simulate.h"

namespace {

constexpr const char* kDirections[] = {"LEFT", "RIGHT", "UP", "DOWN"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The last eight bytes (when there are more) pick the swipes; the rest is the document.
  const size_t tail = size > 8 ? 8 : 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size - tail);
  auto list = board::ParseLevelList(text);
  if (!list) return 0;
  int played = 0;
  for (const board::Levels& level : *list) {
    if (played++ == 3) break;
    const board::LevelData& d = level.levelData;
    if (d.x <= 0 || d.y <= 0) continue;
    std::vector<board::rules::Move> moves;
    for (size_t i = 0; i < tail; i += 2) {
      const uint8_t cell = data[size - tail + i];
      const uint8_t way = data[size - tail + i + 1];
      moves.push_back({{cell % d.x, (cell / d.x) % d.y}, kDirections[way % 4]});
    }
    tools::Simulate(level, moves, 7);
  }
  return 0;
}
