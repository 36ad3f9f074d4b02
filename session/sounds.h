#pragma once
// Sounds of the session screens, by key (the table lives with the screen layout).

#include <string_view>

#include "board/play_manager.h"
#include "engine/audio/audio.h"

namespace session {

inline void PlaySound(std::string_view key) {
  if (auto* pm = board::PlayManager::Instance(); pm != nullptr && pm->playSound) pm->playSound(key);
}

inline void StopSound(engine::World* w, std::string_view key) {
  if (w != nullptr && w->GetServices().audio != nullptr) w->GetServices().audio->Stop(key);
}

}  // namespace session
