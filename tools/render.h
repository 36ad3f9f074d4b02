#pragma once
// vexmoor-board render: a level drawn as the player sees its board screen, with the game's own
// screens on the headless engine, before any move or once the given swipes have played out,
// written as a PNG (the same offscreen drawing as `vexmoor --headless --screenshot`).

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "board/rules/records.h"
#include "board/rules/resolve.h"
#include "engine/core/result.h"

namespace CLI {
class App;
}

namespace tools {

struct RenderRequest {
  board::Levels level;
  std::vector<board::Levels> catalogue;  // the whole list: tutorial parts load from it
  std::vector<board::rules::Move> moves;
  uint32_t seed = 1;
  int width = 540;  // the phone frame, in pixels
  int height = 960;
  std::filesystem::path out;
};

// What the board showed when the picture was taken.
struct RenderReport {
  std::vector<std::string> steps;  // the game's step records, one per swipe it took
  int movesLeft = 0;
  bool won = false;
};

struct Rendered {
  engine::Result<RenderReport> report = engine::Error{"not rendered"};
  // The failure lies in the input (a swipe the board refused, a file it cannot write), not in
  // the game or the engine.
  bool inputFault = false;
};

Rendered Render(const RenderRequest& request);

// "540x960" -> {540, 960}; each side 64 to 4096 pixels.
engine::Result<std::pair<int, int>> ParseFrameSize(const std::string& text);

// {"out":"...","width":N,"height":N,"steps":[...],"movesLeft":N,"won":B}
std::string ToJson(const RenderRequest& request, const RenderReport& report);

// The `render` subcommand: its options on `cli`, and its run once they are parsed.
class RenderCommand {
 public:
  explicit RenderCommand(CLI::App& cli);
  bool Chosen() const;
  // Prints the report; exit 0, 2 for bad input (one line on stderr), 1 when the game fails.
  int Run() const;

 private:
  CLI::App* command_ = nullptr;
  std::string catalogue_, moves_, out_, size_ = "540x960";
  int level_ = 0;
  uint32_t seed_ = 1;
};

}  // namespace tools
