// The toast on the game's own screens, as the store tells it that progress is not saved.

#include "progress/custom_toast.h"

#include <gtest/gtest.h>

#include <string>

#include "app/board_screen.h"
#include "app/session_screens.h"
#include "engine/io/kv_store.h"
#include "services/preference_manager.h"
#include "tests/support/game_fixture.h"

namespace {

using progress::CustomToast;

class SaveToastTest : public testing_support::GameTest {
 protected:
  void SetUp() override {
    GameTest::SetUp();
    board = app::BuildBoardScreen(engine->GetWorld());
    session = app::BuildSessionScreens(engine->GetWorld(), board);
    toast = session.home.toast;
    ASSERT_NE(toast, nullptr);
  }
  std::string Message() const { return toast->MessageText->text; }

  app::BoardScreen board;
  app::SessionScreens session;
  CustomToast* toast = nullptr;
};

TEST_F(SaveToastTest, ThePlayerHearsWhenProgressCannotBeSavedAndWhenItIsAgain) {
  ASSERT_TRUE(store->SetMaxPageCount(0).ok());
  services::PreferenceManager::UserActionData(std::string(64 * 1024, 'x'));
  ASSERT_TRUE(services::Prefs::Unsaved());
  EXPECT_TRUE(toast->Showing());
  EXPECT_EQ(Message(), CustomToast::kNotSavedMessage);
  // It goes by itself; more writes while the disk stays full do not bring it back.
  ASSERT_TRUE(RunUntil([&] { return !toast->Showing(); }));
  services::PreferenceManager::ResourcesTransaction(std::string(64 * 1024, 'y'));
  services::Prefs::RetryUnsaved();
  EXPECT_FALSE(toast->Showing());

  ASSERT_TRUE(store->SetMaxPageCount(int64_t{1} << 30).ok());
  services::Prefs::RetryUnsaved();
  EXPECT_FALSE(services::Prefs::Unsaved());
  EXPECT_TRUE(toast->Showing());
  EXPECT_EQ(Message(), CustomToast::kSavedAgainMessage);
}

}  // namespace
