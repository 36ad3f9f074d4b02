#pragma once
// The vexmoor executable, as a library so tests can run it in-process.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace engine {
class Engine;
}

namespace app {

struct AppOptions {
  bool headless = false;
  long frames = -1;                    // stop after this many frames; run until closed when <= 0
  std::string screenshot;              // PNG of the last frame
  std::string data_dir;                // overrides the data folder setting
  bool realtime = false;               // headless: pace to the wall clock
  bool offline = false;                // play as if the device had no network
  std::string server_url;              // the game server's base URL, ending in "/api/vexmoor/v1/"
  std::string input_script;            // headless: JSON list of scripted pointer events
  std::vector<std::string> overrides;  // "key=value" settings from the command line
  std::string catalogue;    // a level catalogue file: open one of its levels on the board
  int level = 1;            // the level number to open with `catalogue`
  bool draw = true;         // headless: draw into the offscreen surface (off: logic alone)
  std::string frame_stats;  // a file for one JSON line of frame figures per frame
  // When the process began (main's first line): the first frame's delay is told from it.
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

// One run of the game in three steps, for hosts that own the loop themselves (the browser calls
// Frame() from its animation frames).
class AppRun {
 public:
  explicit AppRun(const AppOptions& options);
  ~AppRun();
  AppRun(const AppRun&) = delete;
  AppRun& operator=(const AppRun&) = delete;

  // Settings, store, embedded server, engine and screens. 0, or the exit code to stop with.
  int Start();
  // One frame; false once the run is over (window closed, the frame count reached).
  bool Frame();
  // The last screenshot and the tear-down; returns the exit code.
  int Finish();
  // Null before Start() and after Finish().
  engine::Engine* GetEngine();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// Runs the game; returns the process exit code.
int RunApp(const AppOptions& options);

}  // namespace app
