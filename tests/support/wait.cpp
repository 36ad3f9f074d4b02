/*
 * Polls a condition in real time, under one limit that is read from the environment once per
 * process.
 */
#include "tests/support/wait.h"

#include <cstdlib>
#include <thread>

namespace testing_support {

std::chrono::steady_clock::duration Patience() {
  static const std::chrono::steady_clock::duration patience = [] {
    const char* text = std::getenv("VEXMOOR_TEST_PATIENCE");
    // atof gives 0 for text that is no number, so "abc", "0" and "-5" all lead to 300 seconds.
    const double seconds = text != nullptr ? std::atof(text) : 0.0;
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds > 0 ? seconds : 300.0));
  }();
  return patience;
}

bool PumpUntil(const std::function<bool()>& done, const std::function<void()>& step,
               std::chrono::microseconds pause) {
  const auto giveUp = std::chrono::steady_clock::now() + Patience();
  while (!done()) {
    // The condition is tested before the clock, so one that already holds never times out.
    if (std::chrono::steady_clock::now() > giveUp) return false;
    step();
    std::this_thread::sleep_for(pause);
  }
  return true;
}

}  // namespace testing_support
