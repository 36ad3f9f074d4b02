#pragma once
// Logging for the whole game. Development builds log at debug level; release builds keep
// only warnings and errors, and request logging (LogRequest) compiles away entirely.

#include <spdlog/spdlog.h>

namespace engine::log {

inline constexpr bool kDevBuild = VEXMOOR_DEV_BUILD != 0;

template <class... Args>
void Debug(spdlog::format_string_t<Args...> fmt, Args&&... args) {
  if constexpr (kDevBuild) spdlog::debug(fmt, std::forward<Args>(args)...);
}
template <class... Args>
void Info(spdlog::format_string_t<Args...> fmt, Args&&... args) {
  if constexpr (kDevBuild) spdlog::info(fmt, std::forward<Args>(args)...);
}
template <class... Args>
void Warn(spdlog::format_string_t<Args...> fmt, Args&&... args) {
  spdlog::warn(fmt, std::forward<Args>(args)...);
}
template <class... Args>
void Error(spdlog::format_string_t<Args...> fmt, Args&&... args) {
  spdlog::error(fmt, std::forward<Args>(args)...);
}

}  // namespace engine::log
