#pragma once
// The game's sounds and both music loops, built from the engine's synthesiser blocks. The game
// ships no audio files; AudioManager and the screens load these by name.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/result.h"

namespace progress {

// Every recipe name. Recipes are deterministic: the same name gives the same samples.
std::vector<std::string> SynthRecipeNames();
// 16-bit signed stereo PCM at 44100 Hz, interleaved L, R; an unknown name is an error.
engine::Result<std::vector<int16_t>> SynthesiseRecipe(std::string_view name);
// Whether SynthesiseRecipe knows the name, without building it (cheap; safe on any thread).
bool HasSynthRecipe(std::string_view name);
// Whether a recipe is a music loop, built so that its end joins its start without a click.
bool IsLoopRecipe(std::string_view name);

}  // namespace progress
