#pragma once
// Waiting on what happens outside a test's control: a loopback server's answer, a worker thread,
// another process. A wait ends when its condition holds; there is no deadline that a loaded
// machine could miss. It gives up only after a patience that a working build never needs
// (VEXMOOR_TEST_PATIENCE seconds, 300 unless set), so a broken build still ends.
//
// Waits on the game's own clock (animations, pauses, a player who taps again) count game time
// or frames instead; those are the same on any machine.

#include <chrono>
#include <functional>

namespace testing_support {

std::chrono::steady_clock::duration Patience();

// Calls `step` with a short real pause until `done` holds; false once the patience ran out.
bool PumpUntil(const std::function<bool()>& done, const std::function<void()>& step,
               std::chrono::microseconds pause = std::chrono::microseconds(200));

}  // namespace testing_support
