// The game in a browser page. The page (web/index.html) mounts the data folder from IndexedDB
// before main() runs and passes the screen, its safe area and settings as arguments. main()
// starts the run and hands the frame to the browser, which calls it on every animation frame.

#include <CLI/CLI.hpp>
#include <emscripten/emscripten.h>

#include <cstdint>
#include <memory>

#include "app/app.h"
#include "engine/engine.h"
#include "engine/io/kv_store.h"
#include "engine/scene/world.h"

namespace {

// What the page's frames use. Made on the heap and never freed: main() returns long before
// the last frame.
struct Page {
  std::unique_ptr<app::AppRun> run;
  uint64_t writes_copied = 0;
};

// Asks the page to copy the data folder to IndexedDB; it runs one copy at a time.
void Persist() {
  EM_ASM({
    if (Module.persist) Module.persist();
  });
}

void Frame(void* arg) {
  auto* page = static_cast<Page*>(arg);
  if (!page->run->Frame()) {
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
  EM_ASM({ Module.vexmoorPage = $0; }, page);
  // 0: the browser's own pace (requestAnimationFrame); never returns here.
  emscripten_set_main_loop_arg(&Frame, page, 0, 1);
  return 0;
}
