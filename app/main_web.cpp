// The game in a browser page. The page (web/index.html) mounts the data folder from IndexedDB
// before main() runs and passes the screen, its safe area and settings as arguments. main()
// starts the run and hands the frame to the browser, which calls it on every animation frame.

#include <CLI/CLI.hpp>
#include <emscripten/emscripten.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "app/app.h"
#include "board/play_manager.h"
#include "engine/engine.h"
#include "engine/io/kv_store.h"
#include "engine/scene/node.h"
#include "engine/scene/world.h"
#include "engine/ui/button.h"
#include "progress/screen_manager.h"
#include "services/preference_manager.h"

namespace {

// What the page's frames use. Made on the heap and never freed: main() returns long before
// the last frame.
struct Page {
  std::unique_ptr<app::AppRun> run;
  uint64_t writes_copied = 0;
  std::string probe_answer;  // what the last probe call returned, kept for the page to read
  // What the frames cost the page's thread, without the browser's own drawing and waiting.
  double work_ms = 0;
  long frames = 0;
};

// Asks the page to copy the data folder to IndexedDB; it runs one copy at a time.
void Persist() {
  EM_ASM({
    if (Module.persist) Module.persist();
  });
}

void Frame(void* arg) {
  auto* page = static_cast<Page*>(arg);
  const double start = emscripten_get_now();
  const bool going = page->run->Frame();
  page->work_ms += emscripten_get_now() - start;
  ++page->frames;
  if (!going) {
    emscripten_cancel_main_loop();
    page->run->Finish();
    Persist();
    return;
  }
  // The preference store took writes this frame: they must outlast a reload or a closed tab.
  const engine::KeyValueStore* store = page->run->GetEngine()->GetWorld().GetServices().store;
  if (store != nullptr && store->WritesTaken() != page->writes_copied) {
    page->writes_copied = store->WritesTaken();
    Persist();
  }
}

}  // namespace

// The page calls this on visibilitychange: a hidden tab pauses the game as a minimised window
// does, and its data is copied out while the browser still lets it.
extern "C" EMSCRIPTEN_KEEPALIVE void vexmoor_page_hidden(void* page_ptr, int hidden) {
  auto* page = static_cast<Page*>(page_ptr);
  if (page == nullptr || page->run == nullptr || page->run->GetEngine() == nullptr) return;
  page->run->GetEngine()->GetWorld().NotifyPause(hidden != 0);
  if (hidden != 0) Persist();
}

// The page hands this back with its calls into the game (visibility, the test's probe).
EM_JS(void, PublishPage, (void* page), { Module.vexmoorPage = page; });

// ---- Probe --------------------------------------------------------------------------------
// Read-only questions from scripts/test-web, which plays the page by real touch events: where a
// node is on the canvas, and what a player would do next on the board. Positions are in canvas
// pixels; the page scales them to its own.

namespace {

nlohmann::json Where(engine::World& world, engine::Node* node) {
  if (node == nullptr) return {{"found", false}};
  const engine::Vec2 at = world.CanvasToPixels(node->CanvasPosition());
  return {{"found", true}, {"active", node->ActiveInHierarchy()}, {"x", at.x}, {"y", at.y}};
}

nlohmann::json NextMove(engine::World& world) {
  nlohmann::json out = {{"action", "wait"}};
  out["level"] = services::PreferenceManager::LastPlayLevel();
  out["consent"] = services::PreferenceManager::UserConsentStatus();
  out["player"] = services::PreferenceManager::PlayerId();
  if (const auto* screens = progress::ScreenManager::Instance(); screens != nullptr) {
    out["screen"] = static_cast<int>(screens->CurrentScreen());
  }
  board::PlayManager* pm = board::PlayManager::Instance();
  if (pm == nullptr || !pm->isBlockGenerated) return out;
  const auto swipe = [&](int x, int y, const std::string& way) {
    engine::Node* cell = pm->CellAt(x, y) != nullptr ? pm->CellAt(x, y)->GetNode() : nullptr;
    out.update(Where(world, cell));
    out["action"] = cell != nullptr ? "swipe" : "wait";
    out["direction"] = way;
  };
  const bool hand = pm->handIcon != nullptr && pm->handIcon->ActiveInHierarchy();
  const bool box = pm->MessageBox() != nullptr && pm->MessageBox()->ActiveInHierarchy();
  const board::HandMovement* step = pm->CurrentTutorialStep();
  if (pm->isTutorialLevel && step != nullptr && hand) {
    swipe(step->selectableBlock.x, step->selectableBlock.y, step->swipeDirection);
  } else if (pm->isTutorialLevel && box && pm->tutorialButton->ListenerCount() > 0) {
    out.update(Where(world, pm->tutorialButton->GetNode()));
    out["action"] = "tap";
  } else if (step == nullptr && pm->isMovesStart) {
    const auto used = static_cast<size_t>(pm->numberOfMoves - pm->currentMoves);
    if (used < pm->hintStep.size()) {
      swipe(pm->hintStep[used].x, pm->hintStep[used].y, pm->hintStep[used].direction);
    }
  }
  return out;
}

}  // namespace

extern "C" EMSCRIPTEN_KEEPALIVE const char* vexmoor_probe_node(void* page_ptr, const char* path) {
  auto* page = static_cast<Page*>(page_ptr);
  engine::World& world = page->run->GetEngine()->GetWorld();
  page->probe_answer = Where(world, world.Root()->Find(path)).dump();
  return page->probe_answer.c_str();
}

extern "C" EMSCRIPTEN_KEEPALIVE const char* vexmoor_probe_play(void* page_ptr) {
  auto* page = static_cast<Page*>(page_ptr);
  nlohmann::json answer = NextMove(page->run->GetEngine()->GetWorld());
  answer["paused"] = page->run->GetEngine()->GetWorld().Paused();
  answer["work_ms"] = page->work_ms;
  answer["frames"] = page->frames;
  page->probe_answer = answer.dump();
  return page->probe_answer.c_str();
}

int main(int argc, char** argv) {
  app::AppOptions o;
  CLI::App cli{"Vexmoor"};
  cli.add_option("--data-dir", o.data_dir, "folder for the store and downloads");
  cli.add_option("--server-url", o.server_url, "the game server's base URL");
  cli.add_option("--set", o.overrides, "override a setting: key=value (repeatable)");
  cli.add_flag("--offline", o.offline, "play as if the device had no network");
  CLI11_PARSE(cli, argc, argv);
  if (o.data_dir.empty()) o.data_dir = "/data";
  o.overrides.insert(o.overrides.begin(), "assets_dir=/assets");

  auto* page = new Page;
  page->run = std::make_unique<app::AppRun>(o);
  if (int code = page->run->Start(); code != 0) return code;
  PublishPage(page);
  // 0: the browser's own pace (requestAnimationFrame); never returns here.
  emscripten_set_main_loop_arg(&Frame, page, 0, 1);
  return 0;
}
