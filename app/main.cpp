/*
 * Turns the command line into an AppOptions, where an option that is not given keeps the default
 * set there, and hands it to RunApp, whose result becomes the exit code.
 */
#include <CLI/CLI.hpp>

#include "app/app.h"

int main(int argc, char** argv) {
  app::AppOptions o;  // its start time first of all
  CLI::App cli{"Vexmoor"};
  cli.add_flag("--headless", o.headless, "run without a window (virtual clock, offscreen drawing)");
  cli.add_option("--frames", o.frames, "stop after N frames");
  cli.add_option("--screenshot", o.screenshot, "write the last frame as a PNG file");
  cli.add_option("--data-dir", o.data_dir, "folder for the store and downloads");
  cli.add_flag("--realtime", o.realtime, "headless: pace frames to the wall clock");
  cli.add_option("--input-script", o.input_script, "headless: JSON file of pointer events");
  cli.add_flag("--offline", o.offline, "play as if the device had no network");
  cli.add_option("--server-url", o.server_url,
                 "the game server's base URL (ends in /api/vexmoor/v1/)");
  cli.add_option("--set", o.overrides, "override a setting: key=value (repeatable)");
  cli.add_option("--catalogue", o.catalogue, "level catalogue JSON: play one of its levels");
  cli.add_option("--level", o.level, "level number to play with --catalogue");
  cli.add_option("--frame-stats", o.frame_stats,
                 "write each frame's figures (time per phase, textures made) as a JSON line");
  // The macro holds a return of its own: on a bad argument or a request for help it prints the
  // message and leaves main with CLI11's exit code, so RunApp is not reached.
  CLI11_PARSE(cli, argc, argv);
  return app::RunApp(o);
}
