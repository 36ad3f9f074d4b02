// Every test ends with the game context as at process start: nothing one test registered or
// stored there can reach the next, whatever order the tests run in.

#include <gtest/gtest.h>

#include "services/game_context.h"

namespace {

class ContextReset : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override { services::ResetContext(); }
};

const bool kInstalled = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ContextReset);
  return true;
}();

}  // namespace
